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
  if (!truncate) return false;
  // Opening a FIFO for writing waits for a reader. Opened without waiting,
  // one that has no reader fails with ENXIO and is given up. This first
  // descriptor stays open until the stream holds its own, so that a reader
  // already there never sees its writers all gone in between.
  const int first = open(text_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (first < 0 && errno == ENXIO) return false;
  out.open(text_, write_mode());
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

// Errors that say the directory or the name refuses the replacement itself,
// while the file may still be written where it is. A full or failing disk
// is none of them: the old file then stays as it was.
bool refuses_replacement(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG ||
         error == EBUSY;
}

// The file a name leads to: the name itself, or, through any symbolic
// links, the file the last one names, whether it exists or not. A
// replacement goes there, so that the links stay and see the new contents.
// False when the links cannot be followed (a loop, an unreadable link).
bool link_target(const std::string& name, std::string& target) {
  target = name;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(target.c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISLNK(info.st_mode)) return true;
    std::vector<char> text(static_cast<std::size_t>(info.st_size) + 1);
    const ssize_t length = readlink(target.c_str(), text.data(), text.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) return false;
    const std::string next(text.data(), static_cast<std::size_t>(length));
    const std::size_t slash = target.rfind('/');
    // A relative link is read from the directory that holds it.
    target =
        next[0] == '/' || slash == std::string::npos ? next : target.substr(0, slash + 1) + next;
  }
  return false;
}

// Overwrites the file from its start and then cuts it to the new length;
// the file is never emptied first, so a full disk cannot leave it empty.
bool write_in_place(const std::string& name, const std::string& bytes,
                    Filename::Durability durability) {
  // Without waiting: a FIFO that has appeared under the name is refused
  // below instead of waited on.
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat info;
  const bool written = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && write_all(fd, bytes) &&
                       ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
                       (durability == Filename::Durability::kProcessCrash || fsync(fd) == 0);
  return close(fd) == 0 && written;
}

enum class Replacement { kDone, kFailed, kRefused };

// Writes a temporary file beside `target` with the mode, owner and group
// given, and renames it over the target.
Replacement replace(const std::string& target, const std::string& bytes, const struct stat* old,
                    mode_t mode, Filename::Durability durability) {
  std::string pattern = target + ".XXXXXX";
  std::vector<char> temp_name(pattern.begin(), pattern.end());
  temp_name.push_back('\0');
  const int fd = mkstemp(temp_name.data());
  if (fd < 0) return refuses_replacement(errno) ? Replacement::kRefused : Replacement::kFailed;

  // A replacement that cannot keep the file's owner and group would take
  // the file from them; the file is then written where it is.
  struct stat created;
  Replacement outcome = Replacement::kDone;
  if (fstat(fd, &created) != 0) {
    outcome = Replacement::kFailed;
  } else if (old && (created.st_uid != old->st_uid || created.st_gid != old->st_gid) &&
             fchown(fd, old->st_uid, old->st_gid) != 0) {
    outcome = errno == EPERM ? Replacement::kRefused : Replacement::kFailed;
  } else if (fchmod(fd, mode) != 0) {
    outcome = Replacement::kFailed;
  }
  if (outcome != Replacement::kDone) {
    close(fd);
    unlink(temp_name.data());
    return outcome;
  }

  const bool written =
      write_all(fd, bytes) && (durability == Filename::Durability::kProcessCrash || fsync(fd) == 0);
  const bool closed = close(fd) == 0;
  if (written && closed && rename(temp_name.data(), target.c_str()) == 0) return Replacement::kDone;
  const int error = errno;
  unlink(temp_name.data());
  // Only a refused rename (a sticky directory, say) leaves the file to be
  // written in place; a failed write or flush leaves it as it was.
  return written && closed && refuses_replacement(error) ? Replacement::kRefused
                                                         : Replacement::kFailed;
}

}  // namespace

bool Filename::write_replacing(const std::string& bytes, Durability durability) const {
  if (text_.empty()) return false;
  std::string target;
  if (!link_target(text_, target)) return false;

  struct stat info;
  mode_t mode;
  const bool existed = stat(target.c_str(), &info) == 0;
  if (existed) {
    // Replacing by rename would sidestep the file's own protection; and what
    // is not a regular file (a FIFO, a device, a socket) is no saved file to
    // replace.
    if (!S_ISREG(info.st_mode) || access(target.c_str(), W_OK) != 0) return false;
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

  switch (replace(target, bytes, existed ? &info : nullptr, mode, durability)) {
    case Replacement::kDone:
      return true;
    case Replacement::kRefused:
      return write_in_place(target, bytes, durability);
    case Replacement::kFailed:
      break;
  }
  return false;
}
