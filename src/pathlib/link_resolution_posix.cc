// Following symbolic links by hand, as the kernel would but with its
// protected-links rule applied whatever its setting.
#include "pathlib/link_resolution_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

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

}  // namespace

bool resolve_links(const std::string& name, std::string& resolved) {
  if (name.empty()) return false;
  std::vector<std::string> pending;
  push_components(name, pending);
  std::string done = name[0] == '/' ? "/" : "";
  int links = 0;
  while (!pending.empty()) {
    std::string next = done;
    if (!next.empty() && next != "/") next += '/';
    next += pending.back();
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
    // Not `done = "/"`: GCC 12 takes that, inlined here, for an overlapping copy.
    if (text[0] == '/') done.assign(1, '/');
    push_components(std::string(text, static_cast<std::size_t>(length)), pending);
  }
  resolved = std::move(done);
  return true;
}
