// Opening, reading and naming files on POSIX systems; the save is in
// save_steps_posix.cc.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "pathlib/filename.h"
#include "pathlib/input_file.h"
#include "pathlib/link_resolution_posix.h"

// A lone "/" joins as "//name", which POSIX reads as "/name"; every path
// keeps the form it has always had in messages and traces.
std::string join_path(const std::string& directory, const std::string& name) {
  return directory + "/" + name;
}

bool Filename::exists() const {
  struct stat info;
  return !text_.empty() && stat(text_.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool Filename::open_write(std::ofstream& out, bool truncate) const {
  std::string target;
  if (!truncate || !resolve_links(text_, target)) return false;
  // Opening a FIFO for writing waits for a reader. Opened without waiting,
  // one that has no reader fails with ENXIO and is given up. This first
  // descriptor stays open until the stream holds its own, so that a reader
  // already there never sees its writers all gone in between. It is made
  // here, never through a link put in place since the name was resolved.
  const int first =
      open(target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (first < 0) return false;
  // The stream opens the very file just opened, through its descriptor;
  // where /proc is missing, by its name again.
  out.open("/proc/self/fd/" + std::to_string(first), write_mode());
  if (!out.is_open()) out.open(target, write_mode());
  close(first);
  return out.is_open();
}

bool InputFile::Buffer::open(const std::string& path) {
  std::string target;
  if (!resolve_links(path, target)) return false;
  // Opening a FIFO without a writer would wait for one; without waiting it
  // opens at once, and the type check below turns it away. A regular file
  // reads the same either way.
  const int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

void InputFile::Buffer::close() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
  setg(nullptr, nullptr, nullptr);
}

std::uint64_t InputFile::Buffer::stored_size() const {
  struct stat info;
  if (!is_open() || fstat(static_cast<int>(handle_), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

std::size_t InputFile::Buffer::read_some(char* into, std::size_t count) {
  if (count > SSIZE_MAX) count = SSIZE_MAX;
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), into, count);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}
