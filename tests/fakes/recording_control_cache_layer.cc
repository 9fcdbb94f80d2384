/*
 * An in-memory fake of the control-cache layer. directories_ maps each directory path ("" for top
 * level) to its listed entries, and file_order_ says which paths are files. links_ redirects
 * directory lookups during searches, and file_links_ redirects deletions to a link's target.
 * find_first_file snapshots its matches under a numbered handle that find_next_file walks and
 * find_close drops. Every call appends one line to calls, and each failure stores a code that
 * get_last_error then returns and logs.
 */
#include "fakes/recording_control_cache_layer.h"

#include <algorithm>
#include <sstream>

#include "pathlib/ascii.h"
#include "pathlib/filename.h"

namespace {

// Arbitrary non-zero values, since load_library and get_proc_address return 0 for failure.
const LibraryHandle kOccache = 0x11;
const LibraryHandle kUser32 = 0x12;
const ProcAddress kRemoveControl = 0x7001;
const ProcAddress kMessageBox = 0x7002;

// Each library exposes exactly one entry point; asking it for any other name fails.
struct Library {
  const char* name;
  LibraryHandle handle;
  const char* entry_name;
  ProcAddress entry;
};
const Library kLibraries[] = {
    {"occache.dll", kOccache, "RemoveControlByName", kRemoveControl},
    {"user32.dll", kUser32, "MessageBoxA", kMessageBox},
};

// Maps a handle back to its table row, or returns null for a handle this fake never issued.
const Library* find_library(LibraryHandle handle) {
  for (const Library& library : kLibraries) {
    if (library.handle == handle) return &library;
  }
  return nullptr;
}
const std::uint32_t kErrorProcNotFound = 127;
const std::uint32_t kErrorNoMoreFiles = 18;
const std::size_t kMaxPath = 260;

// Recursive wildcard match. A '*' either matches nothing (skip it) or swallows one more name
// character. For example, "*.DLL" against "a.dll": the star swallows "a", then ".DLL" matches
// ".dll" once both sides are lowered.
bool matches(const char* pattern, const char* name) {
  if (*pattern == '*') return matches(pattern + 1, name) || (*name && matches(pattern, name + 1));
  if (!*pattern) return !*name;
  return *name && ascii_lower(*pattern) == ascii_lower(*name) && matches(pattern + 1, name + 1);
}

// Everything before the last backslash, e.g. "C:\\x\\y" gives "C:\\x". A path with no backslash
// gives "", the top-level key.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// When there is no backslash, rfind returns npos and npos + 1 wraps to 0, so the whole path is the
// name.
std::string name_of(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

}  // namespace

// Parents are created first. add_directory registers each new directory in its own parent, so a
// deep path builds the whole chain. The entry is then appended after the parent's "." and "..".
void RecordingControlCacheLayer::add_entry(const std::string& path, bool directory, bool link) {
  const std::string parent = parent_of(path);
  if (!parent.empty() && !directories_.count(parent)) add_directory(parent);
  directories_[parent].push_back(Entry{name_of(path), directory, link});
}

void RecordingControlCacheLayer::add_directory_link(const std::string& path,
                                                    const std::string& target) {
  add_entry(path, true, true);
  links_[path] = target;
}

void RecordingControlCacheLayer::add_file_link(const std::string& path, const std::string& target) {
  add_entry(path, false, true);
  file_links_[path] = target;
}

// A link applies only when its path is a whole-component prefix. Link "C:\\L" to "D:\\T" turns
// "C:\\L\\x" into "D:\\T\\x" but leaves "C:\\Lx" alone. Passes repeat until nothing changes.
std::string RecordingControlCacheLayer::resolve(std::string path) const {
  // Links may lead into links; the length limit of searches ends any loop.
  for (bool changed = true; changed && path.size() <= kMaxPath;) {
    changed = false;
    for (const auto& link : links_) {
      if (path.compare(0, link.first.size(), link.first) != 0) continue;
      if (path.size() > link.first.size() && path[link.first.size()] != '\\') continue;
      path = link.second + path.substr(link.first.size());
      changed = true;
    }
  }
  return path;
}

bool RecordingControlCacheLayer::is_absolute_path(const std::string& path) const {
  return is_absolute_windows_path(path);
}

// Re-adding an existing directory keeps its entries. A new one starts with "." and "..", so
// listings show them first.
void RecordingControlCacheLayer::add_directory(const std::string& path) {
  if (directories_.count(path)) return;
  directories_[path] = {Entry{".", true, false}, Entry{"..", true, false}};
  if (!parent_of(path).empty()) add_entry(path, true);
}

// The path is also recorded in file_order_, which remove_file and files() use as the list of
// files.
void RecordingControlCacheLayer::add_file(const std::string& path) {
  add_entry(path, false);
  file_order_.push_back(path);
}

std::vector<std::string> RecordingControlCacheLayer::files() const { return file_order_; }

// Only paths added as files can be removed. The name is then erased from the parent's listing, so
// later searches stop finding it.
bool RecordingControlCacheLayer::remove_file(const std::string& path) {
  const auto file = std::find(file_order_.begin(), file_order_.end(), path);
  if (file == file_order_.end()) return false;
  file_order_.erase(file);
  std::vector<Entry>& entries = directories_[parent_of(path)];
  entries.erase(std::find_if(entries.begin(), entries.end(),
                             [&](const Entry& e) { return e.name == name_of(path); }));
  return true;
}

// The name must equal a table name exactly, case included. A name in unloadable fails as if
// absent, setting the module-not-found code.
LibraryHandle RecordingControlCacheLayer::load_library(const char* name) {
  LibraryHandle handle = 0;
  for (const Library& library : kLibraries) {
    if (name == std::string(library.name) && !unloadable.count(name)) handle = library.handle;
  }
  calls.push_back(std::string("LoadLibraryA ") + name + (handle ? " -> ok" : " -> fail"));
  if (!handle) last_error_ = kErrorModNotFound;
  return handle;
}

// Succeeds only for a handle this fake issued, asking for that library's own entry name, and not
// listed in missing_entry_points.
ProcAddress RecordingControlCacheLayer::get_proc_address(LibraryHandle handle, const char* name) {
  const Library* library = find_library(handle);
  const bool found =
      library && name == std::string(library->entry_name) && !missing_entry_points.count(name);
  calls.push_back(std::string("GetProcAddress ") + name + (found ? " -> ok" : " -> missing"));
  if (!found) last_error_ = kErrorProcNotFound;
  return found ? library->entry : 0;
}

void RecordingControlCacheLayer::free_library(LibraryHandle handle) {
  const Library* library = find_library(handle);
  calls.push_back(std::string("FreeLibrary ") +
                  (library ? library->name : "<not a loaded library>"));
}

// All five arguments are logged, with a null third shown as "null". Paths in kept_by_service stay.
// A file link removes its target instead, and a path that is not a file is ignored without an
// error code.
void RecordingControlCacheLayer::remove_control_by_name(ProcAddress entry, const char* path,
                                                        const char* class_id, const char* third,
                                                        std::int32_t fourth, std::uint32_t fifth) {
  calls.push_back(std::string(entry == kRemoveControl ? "RemoveControlByName " : "<bad entry> ") +
                  path + " " + class_id + " " + (third ? third : "null") + " " +
                  std::to_string(fourth) + " " + std::to_string(fifth));
  if (kept_by_service.count(path)) return;
  const auto link = file_links_.find(path);
  remove_file(link == file_links_.end() ? path : link->second);
}

// Searches the resolved directory part of the text, so a directory link lists its target's
// entries, and filters them by the final component as a pattern. Text over 260 characters finds
// nothing, as if the path were missing.
SearchHandle RecordingControlCacheLayer::find_first_file(const char* search_text, FindData* data) {
  const std::string text = search_text;
  const auto directory =
      text.size() > kMaxPath ? directories_.end() : directories_.find(resolve(parent_of(text)));
  // next starts at 1 because the first match is returned by this call itself.
  Search search{{}, 1};
  if (directory != directories_.end()) {
    for (const Entry& entry : directory->second) {
      if (!matches(name_of(text).c_str(), entry.name.c_str())) continue;
      FindData found;
      found.name = entry.name;
      found.attributes = entry.directory ? kFileAttributeDirectory : 0x80;
      if (entry.link) found.attributes |= kFileAttributeReparsePoint;
      search.found.push_back(found);
    }
  }
  if (search.found.empty()) {
    calls.push_back("FindFirstFileA " + text + " -> none");
    // A missing directory gives path-not-found; an existing directory with no match gives
    // file-not-found.
    last_error_ = directory == directories_.end() ? kErrorPathNotFound : kErrorFileNotFound;
    return kInvalidSearchHandle;
  }
  calls.push_back("FindFirstFileA " + text + " -> " + search.found[0].name);
  *data = search.found[0];
  // The match list is copied into the search, so later changes to the tree do not alter an open
  // search. Handles only increase, so none is reused.
  searches_[next_search_] = search;
  return next_search_++;
}

bool RecordingControlCacheLayer::find_next_file(SearchHandle handle, FindData* data) {
  const auto search = searches_.find(handle);
  // An unknown or already closed handle behaves like an exhausted search.
  if (search == searches_.end() || search->second.next >= search->second.found.size()) {
    calls.push_back("FindNextFileA -> none");
    last_error_ = kErrorNoMoreFiles;
    return false;
  }
  *data = search->second.found[search->second.next++];
  calls.push_back("FindNextFileA -> " + data->name);
  return true;
}

void RecordingControlCacheLayer::find_close(SearchHandle handle) {
  // erase reports whether the handle was open, so a double close shows up in calls.
  calls.push_back(searches_.erase(handle) ? "FindClose" : "FindClose <not open>");
}

// Queued failure codes are used one per call, and the file stays until they run out. After that, a
// file link deletes its target and any other path must be a file.
bool RecordingControlCacheLayer::delete_file(const char* path) {
  std::vector<std::uint32_t>& failures = delete_failures[path];
  bool deleted = false;
  if (!failures.empty()) {
    last_error_ = failures.front();
    failures.erase(failures.begin());
  } else if (remove_file(file_links_.count(path) ? file_links_[path] : path)) {
    deleted = true;
  } else {
    last_error_ = kErrorFileNotFound;
  }
  calls.push_back(std::string("DeleteFileA ") + path + (deleted ? " -> ok" : " -> fail"));
  return deleted;
}

// Logged too, so tests can see whether and when the code asked for the error.
std::uint32_t RecordingControlCacheLayer::get_last_error() {
  calls.push_back("GetLastError -> " + std::to_string(last_error_));
  return last_error_;
}

// The caption and text are quoted as given, and flags are shown in hex.
void RecordingControlCacheLayer::message_box(ProcAddress entry, const char* text,
                                             const char* caption, std::uint32_t flags) {
  std::ostringstream line;
  line << (entry == kMessageBox ? "MessageBoxA" : "<bad entry>") << " \"" << text << "\" \""
       << caption << "\" 0x" << std::hex << flags;
  calls.push_back(line.str());
}
