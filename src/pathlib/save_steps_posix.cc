// The steps of a save on POSIX systems, all taken in the directory the
// name's walk ended in, through its descriptor: a temporary file beside the
// target that takes the old file's owner, group, mode and extended
// attributes, and a rename over it; or a write in place.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    const int directory = target_.directory();
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < kTemporaryNameAttempts; ++attempt) {
      // No name, no new file: the file may still be written in place.
      if (!draw_temporary_name(target_.name(), temporary)) return Replacement::kRefused;
      fd = openat(directory, temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return after_error(errno);

    // The first error met decides how the replacement ends.
    bool made = keep_old_state(fd) && write_all(fd, bytes) && flushed(fd, durability);
    int error = made ? 0 : errno;
    if (close(fd) != 0 && made) {
      made = false;
      error = errno;
    }
    if (made && renameat(directory, temporary.c_str(), directory, target_.name().c_str()) == 0) {
      return Replacement::kDone;
    }
    if (made) error = errno;
    unlinkat(directory, temporary.c_str(), 0);
    return after_error(error);
  }

  bool write_in_place(const std::string& bytes, Filename::Durability durability) override {
    int fd = old_file_;
    old_file_ = -1;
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
    // From the start (nothing has moved the descriptor since it was
    // opened), then cut to the new length: never emptied first.
    const bool written = write_all(fd, bytes) &&
                         ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
                         flushed(fd, durability);
    return close(fd) == 0 && written;
  }

 private:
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
