// File operations of Filename that differ between systems: the POSIX side.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "pathlib/extended_attributes.h"
#include "pathlib/filename.h"
#include "pathlib/input_file.h"

namespace {

// As many links as the kernel follows in one name.
constexpr int kMaxLinks = 40;

// The rule the kernel applies to links under fs.protected_symlinks, applied
// here whatever that setting: in a sticky directory that anyone may write
// (/tmp), a link is followed only when it belongs to this process's user or
// to the directory's owner. A link another user planted there cannot send
// the program's reads and writes to a file of its choosing.
bool may_follow(const struct stat& link, const std::string& directory) {
  struct stat holder;
  if (stat(directory.c_str(), &holder) != 0) return false;
  const bool shared = (holder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return !shared || link.st_uid == geteuid() || link.st_uid == holder.st_uid;
}

// Puts the components of `path` in front of those still to be walked, which
// `pending` holds last first. A name that ends in a slash must lead to a
// directory: a trailing "." makes the walk see to that.
void push_components(const std::string& path, std::vector<std::string>& pending) {
  if (path.back() == '/') pending.push_back(".");
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (end > start) pending.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

// The name, with every symbolic link on its way (in a directory part or
// at its end, through any number of links) replaced by what the link
// names, read from the directory that holds it: the file the name leads
// to, whether that exists yet or not. No component of the result is a link
// unless one has been put in its place since. False when a link may not be
// followed (may_follow()), cannot be read or loops, or when a directory on
// the way is missing.
bool resolve_links(const std::string& name, std::string& resolved) {
  if (name.empty()) return false;
  std::vector<std::string> pending;
  push_components(name, pending);
  std::string done = name[0] == '/' ? "/" : "";
  int links = 0;
  while (!pending.empty()) {
    std::string next = done.empty()  ? pending.back()
                       : done == "/" ? "/" + pending.back()
                                     : done + "/" + pending.back();
    pending.pop_back();
    struct stat entry;
    if (lstat(next.c_str(), &entry) != 0) {
      if (errno != ENOENT || !pending.empty()) return false;
      // A file still to be made.
      done = std::move(next);
      break;
    }
    if (!S_ISLNK(entry.st_mode)) {
      done = std::move(next);
      continue;
    }
    if (++links > kMaxLinks || !may_follow(entry, done.empty() ? "." : done)) return false;
    // A link's size may be given as 0 (the kernel's own, in /proc); no
    // link's text is longer than a path.
    char text[PATH_MAX];
    const ssize_t length = readlink(next.c_str(), text, sizeof text);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) return false;
    if (text[0] == '/') done = "/";
    push_components(std::string(text, static_cast<std::size_t>(length)), pending);
  }
  resolved = std::move(done);
  return true;
}

}  // namespace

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

// Overwrites the file from its start and then cuts it to the new length;
// the file is never emptied first, so a full disk cannot leave it empty.
bool write_in_place(const std::string& name, const std::string& bytes,
                    Filename::Durability durability) {
  // Without waiting: a FIFO that has appeared under the name is refused
  // below instead of waited on.
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat info;
  const bool written = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && write_all(fd, bytes) &&
                       ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
                       (durability == Filename::Durability::kProcessCrash || fsync(fd) == 0);
  return close(fd) == 0 && written;
}

enum class Replacement { kDone, kFailed, kRefused };

// Writes a temporary file beside `target` with the mode given and the old
// file's owner, group and extended attributes, and renames it over the
// target.
Replacement replace(const std::string& target, const std::string& bytes, const struct stat* old,
                    mode_t mode, Filename::Durability durability) {
  std::string pattern = target + ".XXXXXX";
  std::vector<char> temp_name(pattern.begin(), pattern.end());
  temp_name.push_back('\0');
  const int fd = mkstemp(temp_name.data());
  if (fd < 0) return refuses_replacement(errno) ? Replacement::kRefused : Replacement::kFailed;

  // A replacement that cannot keep the file's owner and group, or its
  // extended attributes (its access list among them), would take the file
  // from those they name; the file is then written where it is. The mode
  // comes last: a change of owner or access list may clear the set-group-ID
  // bit, and with an access list the group bits stand for its mask, which
  // the old mode gives back as it was.
  struct stat created;
  Replacement outcome = Replacement::kDone;
  if (fstat(fd, &created) != 0) {
    outcome = Replacement::kFailed;
  } else if (old && (created.st_uid != old->st_uid || created.st_gid != old->st_gid) &&
             fchown(fd, old->st_uid, old->st_gid) != 0) {
    outcome = errno == EPERM ? Replacement::kRefused : Replacement::kFailed;
  } else if (old && !copy_extended_attributes(target, fd)) {
    outcome = refuses_replacement(errno) || errno == ENOTSUP ? Replacement::kRefused
                                                             : Replacement::kFailed;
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
  // The replacement goes where the links lead, so that they stay and see
  // the new contents. The target is no link: one put in its place since is
  // neither followed by the writes below nor renamed through.
  std::string target;
  if (!resolve_links(text_, target)) return false;

  struct stat info;
  mode_t mode;
  const bool existed = lstat(target.c_str(), &info) == 0;
  if (existed) {
    // Replacing by rename would sidestep the file's own protection; and what
    // is not a regular file (a FIFO, a device, a socket) is no saved file to
    // replace.
    if (!S_ISREG(info.st_mode) || access(target.c_str(), W_OK) != 0) return false;
    // A new file under one of its names would leave the others with the
    // old contents.
    if (info.st_nlink > 1) return write_in_place(target, bytes, durability);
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
