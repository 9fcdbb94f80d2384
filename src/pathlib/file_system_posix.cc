// File operations of Filename that differ between systems: the POSIX side.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "pathlib/filename.h"
#include "pathlib/input_file.h"

bool Filename::exists() const {
  struct stat info;
  return !text_.empty() && stat(text_.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool Filename::open_write(std::ofstream& out, bool truncate) const {
  // Opening a FIFO for writing waits for a reader. Opened without waiting,
  // one that has no reader fails with ENXIO and is given up. This first
  // descriptor stays open until the stream holds its own, so that a reader
  // already there never sees its writers all gone in between.
  const int first = open(text_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (first < 0 && errno == ENXIO) return false;
  out.open(text_, write_mode(truncate));
  if (first >= 0) close(first);
  return out.is_open();
}

bool InputFile::Buffer::open(const std::string& path) {
  // Opening a FIFO without a writer would wait for one; without waiting it
  // opens at once, and the type check below turns it away. A regular file
  // reads the same either way.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

std::size_t InputFile::Buffer::read_some(char* into, std::size_t count) {
  if (count > SSIZE_MAX) count = SSIZE_MAX;
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), into, count);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

namespace {

bool write_all(int fd, const std::string& bytes) {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = write(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool Filename::write_replacing(const std::string& bytes, Durability durability) const {
  if (text_.empty()) return false;
  struct stat info;
  mode_t mode;
  if (stat(text_.c_str(), &info) == 0) {
    // Replacing by rename would sidestep the file's own protection; and what
    // is not a regular file (a FIFO, a device, a socket) is no saved file to
    // replace.
    if (!S_ISREG(info.st_mode) || access(text_.c_str(), W_OK) != 0) return false;
    mode = info.st_mode & 07777;
  } else if (errno != ENOENT) {
    // The name may well exist; replacing it blind could undo its protection.
    return false;
  } else {
    // What creating the file directly would have given it.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  std::string pattern = text_ + ".XXXXXX";
  std::vector<char> temp_name(pattern.begin(), pattern.end());
  temp_name.push_back('\0');
  const int fd = mkstemp(temp_name.data());
  if (fd < 0) return false;

  const bool written = fchmod(fd, mode) == 0 && write_all(fd, bytes) &&
                       (durability == Durability::kProcessCrash || fsync(fd) == 0);
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temp_name.data(), text_.c_str()) != 0) {
    unlink(temp_name.data());
    return false;
  }
  return true;
}
