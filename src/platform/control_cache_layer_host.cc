// The control cache layer on systems without Windows. There is no control
// cache service, so loading "occache.dll" fails as on a machine without it.
// The directory search and deletion work on the real file system with the
// system's rules for the Windows calls: "\" separates path parts, a pattern
// is a name with "*" (any run) and "?" (one character), and names compare
// without regard to ASCII case. The message box is a text on standard error.
//
// Each directory searched is opened once and kept open: its entries are
// listed, judged and deleted relative to that descriptor, and a directory
// below one searched before is opened from it without following a link.
// So an entry, or a directory on the way, swapped for a link after the
// listing is never deleted through: deletion judges the entry again
// (fstatat without following it) and removes only a regular file (unlinkat
// on the directory's descriptor, which never follows a link either).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <map>
#include <vector>

#include "pathlib/ascii.h"
#include "platform/control_cache_layer.h"

namespace {

const std::uint32_t kErrorInvalidHandle = 6;
const std::uint32_t kErrorNoMoreFiles = 18;
const std::uint32_t kErrorWriteProtect = 19;
const std::uint32_t kErrorGenFailure = 31;
const std::uint32_t kErrorProcNotFound = 127;
const std::uint32_t kErrorFilenameTooLong = 206;
const std::uint32_t kFileAttributeNormal = 0x80;

bool less_nocase(const FindData& a, const FindData& b) {
  return std::lexicographical_compare(
      a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
      [](char x, char y) { return ascii_lower(x) < ascii_lower(y); });
}

// Whether `name` matches `pattern`.
bool matches_file_pattern(const std::string& pattern, const std::string& name) {
  // Greedy match with one backtrack point, the last "*" seen.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string::npos, star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || ascii_lower(pattern[p]) == ascii_lower(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string posix_path(const char* path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The system's last-error code for a failed file call's errno.
std::uint32_t error_code(int error) {
  switch (error) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    case EROFS:
      return kErrorWriteProtect;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    default:
      return kErrorGenFailure;
  }
}

class HostControlCacheLayer : public ControlCacheLayer {
 public:
  // "\" stands for "/" here, so "\tmp\cache" is as absolute as "/tmp/cache".
  bool is_absolute_path(const std::string& path) const override {
    return !path.empty() && (path[0] == '/' || path[0] == '\\');
  }
  LibraryHandle load_library(const char*) override { return fail(kErrorModNotFound); }
  ProcAddress get_proc_address(LibraryHandle, const char*) override {
    return fail(kErrorProcNotFound);
  }
  void free_library(LibraryHandle) override {}
  void remove_control_by_name(ProcAddress, const char*, const char*, const char*, std::int32_t,
                              std::uint32_t) override {}

  SearchHandle find_first_file(const char* search_text, FindData* data) override;
  bool find_next_file(SearchHandle search, FindData* data) override;
  void find_close(SearchHandle search) override { searches_.erase(search); }

  ~HostControlCacheLayer() override {
    for (const auto& directory : directories_) close(directory.second);
  }

  bool delete_file(const char* path) override;
  std::uint32_t get_last_error() override { return last_error_; }

  void message_box(ProcAddress, const char* text, const char* caption, std::uint32_t) override {
    std::cerr << caption << ": " << text << std::endl;
    // Someone at a terminal confirms, as with the box's OK button; anyone
    // else cannot, and the removal goes straight on.
    if (isatty(STDIN_FILENO)) {
      std::string line;
      std::getline(std::cin, line);
    }
  }

 private:
  struct Search {
    std::vector<FindData> entries;
    std::size_t next = 0;
  };

  // Records why a call failed and gives the failing result, 0.
  std::uintptr_t fail(std::uint32_t code) {
    last_error_ = code;
    return 0;
  }

  // The descriptor of `directory`, opened when it is first searched (or
  // deleted from); -1 with the last error set when it cannot be opened.
  int directory_descriptor(const std::string& directory);

  std::map<SearchHandle, Search> searches_;
  // Each directory opened, by the text it was searched under.
  std::map<std::string, int> directories_;
  SearchHandle next_handle_ = 1;
  std::uint32_t last_error_ = 0;
};

// `path` (with "/") split into its directory and its last part.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

int HostControlCacheLayer::directory_descriptor(const std::string& directory) {
  const auto known = directories_.find(directory);
  if (known != directories_.end()) return known->second;
  const auto [parent, name] = split_path(directory);
  const auto parent_known = directories_.find(parent);
  const int fd = parent_known != directories_.end() && directory != parent
                     ? openat(parent_known->second, name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                     : open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    fail(errno == ENOENT || errno == ELOOP ? kErrorPathNotFound : error_code(errno));
    return -1;
  }
  return directories_[directory] = fd;
}

bool HostControlCacheLayer::delete_file(const char* path) {
  const auto [directory, name] = split_path(posix_path(path));
  const int fd = directory_descriptor(directory);
  if (fd < 0) return false;
  struct stat status;
  if (fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    fail(error_code(errno));
    return false;
  }
  // A directory is refused as DeleteFileA refuses one; a link is no longer
  // the file listed, and is passed over as one already gone.
  if (!S_ISREG(status.st_mode)) {
    fail(S_ISDIR(status.st_mode) ? kErrorAccessDenied : kErrorFileNotFound);
    return false;
  }
  if (unlinkat(fd, name.c_str(), 0) == 0) return true;
  fail(error_code(errno));
  return false;
}

SearchHandle HostControlCacheLayer::find_first_file(const char* search_text, FindData* data) {
  const auto [directory, pattern] = split_path(posix_path(search_text));
  const int fd = directory_descriptor(directory);
  if (fd < 0) return kInvalidSearchHandle;
  // The listing reads its own copy of the descriptor, which closedir
  // closes; the copy shares the position an earlier listing left at the end.
  const int listing = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
  if (!dir) {
    if (listing >= 0) close(listing);
    fail(error_code(errno));
    return kInvalidSearchHandle;
  }
  rewinddir(dir);
  Search search;
  while (const dirent* entry = readdir(dir)) {
    if (!matches_file_pattern(pattern, entry->d_name)) continue;
    FindData found;
    found.name = entry->d_name;
    // A symbolic link is reported as the system reports one: a reparse
    // point, and a directory too when it leads to one.
    struct stat status;
    const bool known = fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0;
    const bool link = known && S_ISLNK(status.st_mode);
    // Only a link needs a second look, at what it leads to.
    const bool directory_entry = known &&
                                 (link ? fstatat(fd, entry->d_name, &status, 0) == 0 : true) &&
                                 S_ISDIR(status.st_mode);
    found.attributes = directory_entry ? kFileAttributeDirectory : kFileAttributeNormal;
    if (link) {
      found.attributes = (found.attributes & kFileAttributeDirectory) | kFileAttributeReparsePoint;
    }
    search.entries.push_back(found);
  }
  closedir(dir);
  if (search.entries.empty()) {
    fail(kErrorFileNotFound);
    return kInvalidSearchHandle;
  }

  // readdir's order depends on the file system; names in order, as the
  // Windows file system gives them, make runs repeatable.
  std::sort(search.entries.begin(), search.entries.end(), less_nocase);
  *data = search.entries[0];
  search.next = 1;
  const SearchHandle handle = next_handle_++;
  searches_[handle] = std::move(search);
  return handle;
}

bool HostControlCacheLayer::find_next_file(SearchHandle handle, FindData* data) {
  const auto search = searches_.find(handle);
  if (search == searches_.end()) {
    fail(kErrorInvalidHandle);
    return false;
  }
  if (search->second.next >= search->second.entries.size()) {
    fail(kErrorNoMoreFiles);
    return false;
  }
  *data = search->second.entries[search->second.next++];
  return true;
}

}  // namespace

std::unique_ptr<ControlCacheLayer> make_system_control_cache_layer() {
  return std::make_unique<HostControlCacheLayer>();
}
