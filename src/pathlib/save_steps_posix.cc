// The steps of a save on POSIX systems: a temporary file beside the target
// that takes the old file's owner, group, mode and extended attributes, and
// a rename over it; or a write in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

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

// Errors that say the directory or the name refuses the replacement itself,
// while the file may still be written where it is. A full or failing disk
// is none of them: the old file then stays as it was.
bool refuses_replacement(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG ||
         error == EBUSY;
}

using Replacement = SaveSteps::Replacement;

class PosixSaveSteps final : public SaveSteps {
 public:
  explicit PosixSaveSteps(const std::string& name) : name_(name) {}

  Found examine() override {
    // The save goes where the links lead, so that they stay and see the new
    // contents. The target is no link: one put in its place since is
    // neither followed by the writes nor renamed through.
    if (!resolve_links(name_, target_)) return Found::kUntouchable;
    existed_ = lstat(target_.c_str(), &old_) == 0;
    if (!existed_) {
      // The name may well exist; replacing it blind could undo its
      // protection.
      if (errno != ENOENT) return Found::kUntouchable;
      // What creating the file directly would have given it.
      const mode_t mask = umask(0);
      umask(mask);
      mode_ = 0666 & ~mask;
      return Found::kNothing;
    }
    // Replacing by rename would sidestep the file's own protection; and
    // what is not a regular file (a FIFO, a device, a socket) is no saved
    // file to replace.
    if (!S_ISREG(old_.st_mode) || access(target_.c_str(), W_OK) != 0) return Found::kUntouchable;
    if (old_.st_nlink > 1) return Found::kLinkedFile;
    mode_ = old_.st_mode & 07777;
    return Found::kFile;
  }

  Replacement replace(const std::string& bytes, Filename::Durability durability) override {
    std::string pattern = target_ + ".XXXXXX";
    std::vector<char> temp_name(pattern.begin(), pattern.end());
    temp_name.push_back('\0');
    const int fd = mkstemp(temp_name.data());
    if (fd < 0) return refuses_replacement(errno) ? Replacement::kRefused : Replacement::kFailed;

    const Replacement kept = keep_old_state(fd);
    if (kept != Replacement::kDone) {
      close(fd);
      unlink(temp_name.data());
      return kept;
    }
    const bool written = write_all(fd, bytes) && flushed(fd, durability);
    const bool closed = close(fd) == 0;
    if (written && closed && rename(temp_name.data(), target_.c_str()) == 0) {
      return Replacement::kDone;
    }
    const int error = errno;
    unlink(temp_name.data());
    // Only a refused rename (a sticky directory, say) leaves the file to be
    // written in place; a failed write or flush leaves it as it was.
    return written && closed && refuses_replacement(error) ? Replacement::kRefused
                                                           : Replacement::kFailed;
  }

  bool write_in_place(const std::string& bytes, Filename::Durability durability) override {
    // Without waiting: a FIFO that has appeared under the name is refused
    // below instead of waited on.
    const int fd =
        open(target_.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat info;
    const bool written = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && write_all(fd, bytes) &&
                         ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
                         flushed(fd, durability);
    return close(fd) == 0 && written;
  }

 private:
  // Gives the new file `fd` the old file's owner and group, its extended
  // attributes (its access list among them) and its mode. A replacement
  // that cannot keep the first two would take the file from those they
  // name: refused, so that the file is written where it is. The mode comes
  // last: a change of owner or access list may clear the set-group-ID bit,
  // and with an access list the group bits stand for its mask, which the
  // old mode gives back as it was.
  Replacement keep_old_state(int fd) {
    struct stat created;
    if (fstat(fd, &created) != 0) return Replacement::kFailed;
    if (existed_ && (created.st_uid != old_.st_uid || created.st_gid != old_.st_gid) &&
        fchown(fd, old_.st_uid, old_.st_gid) != 0) {
      return errno == EPERM ? Replacement::kRefused : Replacement::kFailed;
    }
    if (existed_ && !copy_extended_attributes(target_, fd)) {
      return refuses_replacement(errno) || errno == ENOTSUP ? Replacement::kRefused
                                                            : Replacement::kFailed;
    }
    return fchmod(fd, mode_) == 0 ? Replacement::kDone : Replacement::kFailed;
  }

  std::string name_;
  // What examine() found: the file the links lead to, whether it existed,
  // its state then, and the mode the new file takes.
  std::string target_;
  bool existed_ = false;
  struct stat old_ {};
  mode_t mode_ = 0;
};

}  // namespace

std::unique_ptr<SaveSteps> make_save_steps(const std::string& name) {
  return std::make_unique<PosixSaveSteps>(name);
}
