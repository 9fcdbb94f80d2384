// Opening, reading and naming files on POSIX systems; the save is in
// save_steps_posix.cc.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <climits>
#include <utility>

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
  WalkedName walked;
  if (!truncate || !walk_name(text_, walked)) return false;
  // Opening a FIFO for writing waits for a reader. Opened without waiting,
  // one that has no reader fails with ENXIO and is given up; one that has
  // gets blocking writes again, so that no part of the trace is dropped.
  const int fd = openat(walked.directory(), walked.name().c_str(),
                        O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat info;
  const int flags = fcntl(fd, F_GETFL);
  // A regular file is emptied here: the stream takes the descriptor as it
  // is, and never opens the file a second time (by a name that may lead
  // elsewhere by now, or through /proc, which may be missing, with a
  // descriptor more than a tight limit allows).
  if (fstat(fd, &info) != 0 || (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return false;
  }
  // The caller's stream is a std::ofstream, whose file buffer opens only
  // by name; one built on the descriptor takes its place by move, and the
  // stream then writes, closes and reports as if it had opened the file
  // itself.
  __gnu_cxx::stdio_filebuf<char> opened(fd, write_mode());
  if (!opened.is_open()) {
    close(fd);
    return false;
  }
  *out.rdbuf() = std::move(opened);
  out.clear();
  return out.is_open();
}

bool InputFile::Buffer::open(const std::string& path) {
  WalkedName walked;
  if (!walk_name(path, walked)) return false;
  // Opening a FIFO without a writer would wait for one; without waiting it
  // opens at once, and the type check below turns it away. A regular file
  // reads the same either way.
  const int fd = openat(walked.directory(), walked.name().c_str(),
                        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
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
