// The steps of a save on POSIX systems, all taken in the directory the
// name's walk ended in, through its descriptor: a temporary file beside the
// target that takes the old file's owner, group, mode and extended
// attributes, and a rename over it; or a write in place.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "pathlib/extended_attributes.h"
#include "pathlib/link_resolution_posix.h"
#include "pathlib/save.h"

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

bool flushed(int fd, Filename::Durability durability) {
  return durability == Filename::Durability::kProcessCrash || fsync(fd) == 0;
}

using Replacement = SaveSteps::Replacement;

// How a replacement that met `error` ends. Most errors say that the
// replacement cannot be made while the old file may still be written where
// it is, which a plain write would do: the directory or the name refuses
// it, there is no room or no descriptor for a new file, or the new file
// cannot carry the old one's owner, group or attributes (an id that a user
// namespace does not map is EINVAL; ENOTSUP is also EOPNOTSUPP). What
// remains would meet the write in place too, and could leave the file cut
// short: a failing disk (EIO), a file-size limit (EFBIG), and anything not
// known.
Replacement after_error(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ENAMETOOLONG:
    case EEXIST:
    case ENOSPC:
    case EDQUOT:
    case EMLINK:
    case EMFILE:
    case ENFILE:
    case EINVAL:
    case ENOTSUP:
    case E2BIG:
      return Replacement::kRefused;
    default:
      return Replacement::kFailed;
  }
}

// temporary_name() of `name` with 64 random bits; false when the system
// gives no random bits.
bool draw_temporary_name(const std::string& name, std::string& temporary) {
  unsigned char bits[8];
  ssize_t got;
  do {
    got = getrandom(bits, sizeof bits, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof bits)) return false;
  temporary = temporary_name(name, bits);
  return true;
}

// Locks the temporary file `fd` for as long as the descriptor stays open:
// the system lets the lock go when the process dies, so a file of the
// temporary form that nobody holds locked is what a killed save left
// (remove_leftovers()). False when another holds it.
bool lock_temporary(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

// Whether `name` in `directory` leads to the file `fd` is open on.
bool still_named(int directory, const char* name, int fd) {
  struct stat named, held;
  return fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// Gives the unnamed file `fd` a temporary name beside `name` in
// `directory`, through the link /proc shows for the descriptor (linkat with
// AT_EMPTY_PATH needs a capability on many kernels); fills `temporary`.
// 0, or the error met: ENOENT where no /proc shows the descriptor, and
// EEXIST when no name is left (none drawn, or every one taken).
int link_unnamed(int fd, int directory, const std::string& name, std::string& temporary) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  std::string drawn;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    if (!draw_temporary_name(name, drawn)) break;
    if (linkat(AT_FDCWD, path, directory, drawn.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary = drawn;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Whether the system lets a file of `size` bytes be written whole: a
// file-size limit below it would cut the write short.
bool size_allowed(std::size_t size) {
  struct rlimit limit;
  return getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
         (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= size);
}

// Makes the file `fd` at least `size` bytes long, with its blocks set
// aside where the file system can: a full disk then stops the save before
// any old byte changes.
bool grow_to(int fd, std::size_t size) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (info.st_size >= static_cast<off_t>(size)) return true;
  if (fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0) return true;
  return errno == EOPNOTSUPP && ftruncate(fd, static_cast<off_t>(size)) == 0;
}

class PosixSaveSteps final : public SaveSteps {
 public:
  explicit PosixSaveSteps(const std::string& name) : name_(name) {}
  ~PosixSaveSteps() override {
    if (old_file_ >= 0) close(old_file_);
  }

  Found examine() override {
    // The save goes where the links lead, so that they stay and see the new
    // contents. Every step from here on is taken in the directory the walk
    // ended in, which a swap of a directory on the way cannot change; the
    // target is no link, and one put in its place since is neither followed
    // nor renamed through.
    if (!walk_name(name_, target_)) return Found::kUntouchable;
    struct stat found;
    if (fstatat(target_.directory(), target_.name().c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
      // The name may well exist; replacing it blind could undo its
      // protection.
      if (errno != ENOENT) return Found::kUntouchable;
      // What creating the file directly would have given it.
      const mode_t mask = umask(0);
      umask(mask);
      mode_ = 0666 & ~mask;
      return Found::kNothing;
    }
    // What is not a regular file (a FIFO, a device, a socket) is no saved
    // file to replace.
    if (!S_ISREG(found.st_mode)) return Found::kUntouchable;
    // Opened for writing, as replacing by rename would otherwise sidestep
    // the file's own protection; without waiting, so that a FIFO put in its
    // place since is refused at once. The descriptor then gives the
    // attributes, and takes a write in place. It must be the file looked at.
    old_file_ = openat(target_.directory(), target_.name().c_str(),
                       O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (old_file_ < 0 || fstat(old_file_, &old_) != 0 || old_.st_dev != found.st_dev ||
        old_.st_ino != found.st_ino) {
      return Found::kUntouchable;
    }
    existed_ = true;
    if (old_.st_nlink > 1) return Found::kLinkedFile;
    mode_ = old_.st_mode & 07777;
    return Found::kFile;
  }

  Replacement replace(const std::string& bytes, Filename::Durability durability) override {
    // First as a file that has no name until it is whole, where the file
    // system makes such files: a kill before its name is given leaves
    // nothing behind. Else, or where it cannot be named, a named file.
    const int unnamed = openat(target_.directory(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
      // Nobody else can reach a file without a name: the lock is its own.
      lock_temporary(unnamed);
      bool nameable = true;
      const Replacement replaced = finish(unnamed, "", bytes, durability, nameable);
      if (nameable) return replaced;
    }
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < kTemporaryNameAttempts; ++attempt) {
      // No name, no new file: the file may still be written in place.
      if (!draw_temporary_name(target_.name(), temporary)) return Replacement::kRefused;
      fd = openat(target_.directory(), temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        break;
      }
      // Until it is locked, another save may take the new file for a
      // leftover and remove it: the name is then given up for another.
      if (!lock_temporary(fd) || !still_named(target_.directory(), temporary.c_str(), fd)) {
        close(fd);
        fd = -1;
      }
    }
    if (fd < 0) return after_error(errno);
    bool nameable = true;
    return finish(fd, temporary, bytes, durability, nameable);
  }

  bool write_in_place(const std::string& bytes, Filename::Durability durability) override {
    int fd = old_file_;
    old_file_ = -1;
    // A file-size limit below the new contents would cut the write part way,
    // leaving the new bytes' start before the old ones' end: a record never
    // chosen. Refused before any byte changes, the old file stays whole.
    if (!size_allowed(bytes.size())) {
      if (fd >= 0) close(fd);
      return false;
    }
    if (fd < 0) {
      // No file when examined: made now, in the same directory, as a plain
      // write would make it. Without waiting, so that a FIFO that has
      // appeared under the name is refused below instead of waited on.
      fd = openat(target_.directory(), target_.name().c_str(),
                  O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd < 0) return false;
      struct stat info;
      if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
      }
    }
    // Grown first, so that a full disk stops it before the first byte
    // changes; from the start (nothing has moved the descriptor since it
    // was opened), then cut to the new length: never emptied first.
    const bool written = grow_to(fd, bytes.size()) && write_all(fd, bytes) &&
                         ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
                         flushed(fd, durability);
    return close(fd) == 0 && written;
  }

 private:
  // Fills the new file `fd` (`temporary` its name, "" while it has none)
  // and renames it over the target, then flushes the directory and removes
  // what killed saves left. `fd` stays open, and so locked, until after
  // the rename. `nameable` turns false, with nothing changed, when an
  // unnamed file cannot be given a name here.
  Replacement finish(int fd, std::string temporary, const std::string& bytes,
                     Filename::Durability durability, bool& nameable) {
    const int directory = target_.directory();
    // The first error met decides how the replacement ends.
    bool made = keep_old_state(fd) && write_all(fd, bytes) && flushed(fd, durability);
    int error = made ? 0 : errno;
    if (made && temporary.empty()) {
      error = link_unnamed(fd, directory, target_.name(), temporary);
      made = error == 0;
      nameable = error != ENOENT;
    }
    if (made && renameat(directory, temporary.c_str(), directory, target_.name().c_str()) != 0) {
      made = false;
      error = errno;
    }
    if (!made && !temporary.empty()) unlinkat(directory, temporary.c_str(), 0);
    // A close after the rename cannot take the new contents back; for a
    // save that must survive the system, the flush has already reported
    // what a close could.
    close(fd);
    if (!made) return after_error(error);
    return after_rename(durability);
  }

  // Flushes the directory the rename changed, for a save that must survive
  // the system going down, then removes what killed saves left in it.
  Replacement after_rename(Filename::Durability durability) {
    const int directory = openat(target_.directory(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
      return durability == Filename::Durability::kSystemCrash ? after_error(errno)
                                                              : Replacement::kDone;
    }
    if (!flushed(directory, durability)) {
      const int error = errno;
      close(directory);
      return after_error(error);
    }
    DIR* listing = fdopendir(directory);
    if (listing == nullptr) {
      close(directory);
      return Replacement::kDone;
    }
    remove_leftovers(listing);
    closedir(listing);
    return Replacement::kDone;
  }

  // Removes from the directory `listing` reads what saves killed before
  // their rename left: names of the temporary form for this target, regular
  // files of this user's own with no other name, that no running save has
  // locked. A save locks its file before the file has a name, or before it
  // takes the name for its own (replace()), and keeps it locked until after
  // the rename; the system lets the lock go when its process dies. A file
  // is removed only while this lock is held and its name still leads to
  // it, so no save can be holding it, nor take it back.
  void remove_leftovers(DIR* listing) {
    const int directory = dirfd(listing);
    while (const dirent* entry = readdir(listing)) {
      if (!is_temporary_name(entry->d_name, target_.name(), "")) continue;
      // Opened for writing, as the file's owner may open a file it saved,
      // without waiting or following a link.
      const int fd = openat(directory, entry->d_name,
                            O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat held;
      if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink == 1 &&
          held.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
          still_named(directory, entry->d_name, fd)) {
        unlinkat(directory, entry->d_name, 0);
      }
      close(fd);
    }
  }

  // Gives the new file `fd` the old file's owner and group, its extended
  // attributes (its access list among them) and its mode; false with errno
  // set when it cannot. A replacement that cannot keep the first two would
  // take the file from those they name. The mode comes last: a change of
  // owner or access list may clear the set-group-ID bit, and with an access
  // list the group bits stand for its mask, which the old mode gives back
  // as it was.
  bool keep_old_state(int fd) {
    struct stat created;
    if (fstat(fd, &created) != 0) return false;
    if (existed_ && (created.st_uid != old_.st_uid || created.st_gid != old_.st_gid) &&
        fchown(fd, old_.st_uid, old_.st_gid) != 0) {
      return false;
    }
    if (existed_ && !copy_extended_attributes(old_file_, fd)) return false;
    return fchmod(fd, mode_) == 0;
  }

  std::string name_;
  // What examine() found: where the name leads, whether a file was there,
  // that file open for writing and its state, and the mode the new file
  // takes.
  WalkedName target_;
  bool existed_ = false;
  int old_file_ = -1;
  struct stat old_ {};
  mode_t mode_ = 0;
};

}  // namespace

std::unique_ptr<SaveSteps> make_save_steps(const std::string& name) {
  return std::make_unique<PosixSaveSteps>(name);
}
