// Following symbolic links by hand, as the kernel would but with its
// protected-links rule applied whatever its setting, one directory
// descriptor at a time.
#include "pathlib/link_resolution_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// As many links as the kernel follows in one name.
constexpr int kMaxLinks = 40;

// The text of a small file of the kernel's (in /proc), or nothing when it
// cannot be read whole.
std::optional<std::string> read_kernel_file(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(got));
  close(fd);
  if (got < 0) return std::nullopt;
  return text;
}

// No file is owned by (uid_t)-1: the kernel refuses it as an owner.
constexpr uid_t kNoOwner = static_cast<uid_t>(-1);

// The id under which this process's user namespace shows every user id it
// does not map (the kernel's overflow id, 65534 unless changed), kNoOwner
// when the namespace maps every id (the initial one does: there 65534 is a
// user like any other), or nothing when /proc cannot tell. Inside a
// namespace an id that reads as the overflow id may be any unmapped user,
// and so names nobody in particular; the overflow id mapped as well would
// be ambiguous, and counts as unmapped too.
std::optional<uid_t> unmapped_user_id() {
  const std::optional<std::string> map = read_kernel_file("/proc/self/uid_map");
  if (!map) return std::nullopt;
  // Lines of three numbers: first id inside, first id outside, count.
  std::uint64_t mapped = 0;
  std::istringstream lines(*map);
  std::uint64_t inside, outside, count;
  while (lines >> inside >> outside >> count) mapped += count;
  if (!lines.eof()) return std::nullopt;
  if (mapped >= kNoOwner) return kNoOwner;
  const std::optional<std::string> overflow = read_kernel_file("/proc/sys/kernel/overflowuid");
  if (!overflow) return std::nullopt;
  std::istringstream number(*overflow);
  std::uint64_t id;
  if (!(number >> id) || id >= kNoOwner) return std::nullopt;
  return static_cast<uid_t>(id);
}

// The rule the kernel applies to links under fs.protected_symlinks, applied
// here whatever that setting: in a sticky directory that anyone may write
// (/tmp), a link is followed only when it belongs to this process's user or
// to the directory's owner. A link another user planted there cannot send
// the program's reads and writes to a file of its choosing. The directory
// is the one the link was found in, through its descriptor.
//
// The kernel compares its own ids, and an id the user namespace does not
// map matches none. Here, inside a sandbox's namespace, the planter's link
// and a directory of root's would both read as the overflow id and seem to
// match; so a match on that id counts for nothing, which also refuses every
// such link when this process's own id is unmapped. Where /proc cannot say
// which ids are unmapped, no link there is followed.
bool may_follow(const struct stat& link, int directory) {
  struct stat holder;
  if (fstatat(directory, "", &holder, AT_EMPTY_PATH) != 0) return false;
  const bool shared = (holder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  if (!shared) return true;
  if (link.st_uid != geteuid() && link.st_uid != holder.st_uid) return false;
  // Asked only now, so that a walk that meets no such link never needs
  // /proc.
  const std::optional<uid_t> unmapped = unmapped_user_id();
  return unmapped && link.st_uid != *unmapped;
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

// The root directory, opened only to walk from (nothing is read through
// it), or -1.
int open_root() { return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }

}  // namespace

WalkedName::~WalkedName() { hold(-1); }

void WalkedName::hold(int directory) {
  // AT_FDCWD is negative, and never closed.
  if (directory_ >= 0) close(directory_);
  directory_ = directory;
}

bool walk_name(const std::string& path, WalkedName& walked) {
  walked.hold(-1);
  if (path.empty()) return false;
  std::vector<std::string> pending;
  push_components(path, pending);
  // The current directory needs no descriptor of its own: AT_FDCWD stands
  // for it, whatever happens to its name.
  walked.hold(path[0] == '/' ? open_root() : AT_FDCWD);
  int links = 0;
  while (walked.directory() != -1 && !pending.empty()) {
    const std::string component = std::move(pending.back());
    pending.pop_back();
    const int directory = walked.directory();
    // "." on the way leads where the walk already is; only at the end does
    // it name the directory itself.
    if (component == "." && !pending.empty()) continue;
    if (!pending.empty()) {
      // A directory on the way: one call for the common case. A link there
      // fails to open (O_NOFOLLOW) and is looked at below.
      const int next =
          openat(directory, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0) {
        walked.hold(next);
        continue;
      }
      if (errno != ENOTDIR && errno != ELOOP) break;
    }
    struct stat entry;
    if (fstatat(directory, component.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      // A file still to be made.
      if (errno == ENOENT && pending.empty()) {
        walked.name_ = component;
        return true;
      }
      break;
    }
    if (!S_ISLNK(entry.st_mode)) {
      if (!pending.empty()) break;  // A file where a directory should be.
      walked.name_ = component;
      return true;
    }
    if (++links > kMaxLinks || !may_follow(entry, directory)) break;
    // A link's size may be given as 0 (the kernel's own, in /proc); no
    // link's text is longer than a path.
    char text[PATH_MAX];
    const ssize_t length = readlinkat(directory, component.c_str(), text, sizeof text);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) break;
    if (text[0] == '/') walked.hold(open_root());
    push_components(std::string(text, static_cast<std::size_t>(length)), pending);
  }
  walked.hold(-1);
  return false;
}
