// The control cache layer on Windows: each method is the system call it is
// named after. The control cache service is loaded at run time, so the
// program starts on machines that lack it; so is user32.dll, for the message
// box, which most runs never show. Both are the system's own copies, loaded
// from the system directory by full path.
//
// The directory search reports a file that leads elsewhere as a reparse
// point. Windows marks a symbolic link to a file so itself; Wine marks only
// links to directories, and its DeleteFileA deletes the file a file link
// leads to. So each file entry's final path, taken without following the
// entry itself where the system can (FILE_FLAG_OPEN_REPARSE_POINT), is
// compared with the searched directory's own and the entry's name: under
// Wine a link's final path is that of the file it leads to. An entry whose
// final path cannot be read is reported as a reparse point too, so that it is
// never deleted through.
//
// Each directory searched is held open, without shared deletion, from the
// moment it is first met until the removal ends, so that nobody renames it
// away or puts a junction in its place while it is searched and its files
// are judged, handed to the service and deleted. The cache directory itself
// is held as its text names it; a subdirectory as its parent's search lists
// it, without following it, and only when that handle is a directory (no
// reparse point) whose final path is its parent's final path and its name.
// One that cannot be held so is reported as a reparse point, and so never
// entered. Every file is judged against its directory's final path as read
// when the directory was first held.
//
// Deletion judges again what it deletes, as an entry may have been swapped
// for a link since it was listed: the entry is opened once, without
// following it and without shared deletion, so that nobody renames or
// replaces it meanwhile; that handle must be a file (no directory, no
// reparse point) whose final path is the entry's in the directory as it was
// held; and the file is deleted through that same handle. The service is
// handed a name only when it still leads, by its final path, to that entry
// of a directory held.
#include <windows.h>

#include <map>

#include "pathlib/filename.h"
#include "pathlib/path_characters.h"
#include "pathlib/whole_path_win32.h"
#include "platform/control_cache_layer.h"
#include "platform/system_library_win32.h"

static_assert(kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY, "FILE_ATTRIBUTE_DIRECTORY");
static_assert(kFileAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT,
              "FILE_ATTRIBUTE_REPARSE_POINT");
static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND");
static_assert(kErrorPathNotFound == ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND");
static_assert(kErrorAccessDenied == ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED");
static_assert(kErrorSharingViolation == ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION");
static_assert(kErrorModNotFound == ERROR_MOD_NOT_FOUND, "ERROR_MOD_NOT_FOUND");

namespace {

// occache.dll's export; no SDK header declares it.
using RemoveControlByNameFunction = HRESULT(WINAPI*)(LPCSTR path, LPCSTR class_id,
                                                     LPCSTR package_name, BOOL force, BOOL silent);

using MessageBoxFunction = decltype(&MessageBoxA);

HANDLE as_handle(SearchHandle search) { return reinterpret_cast<HANDLE>(search); }

// The final path of what `path` names, opened for no access with `flags`,
// without the separator a root's ends in; empty when it cannot be opened or
// named.
std::string final_path(const std::string& path, DWORD flags) {
  const HANDLE file =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string name = final_path_of(file);
  CloseHandle(file);
  return name;
}

// `path` split at its last separator into its directory ("." for none) and
// its last part.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const std::size_t separator = last_path_separator(path);
  if (separator == std::string::npos) return {".", path};
  return {path.substr(0, separator), path.substr(separator + 1)};
}

class Win32ControlCacheLayer : public ControlCacheLayer {
 public:
  ~Win32ControlCacheLayer() override {
    for (const auto& held : held_) {
      if (held.second.handle != INVALID_HANDLE_VALUE) CloseHandle(held.second.handle);
    }
  }

  bool is_absolute_path(const std::string& path) const override {
    return is_absolute_windows_path(path);
  }
  LibraryHandle load_library(const char* name) override { return load_system_library(name); }
  ProcAddress get_proc_address(LibraryHandle library, const char* name) override {
    return reinterpret_cast<ProcAddress>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
  }
  void free_library(LibraryHandle library) override {
    FreeLibrary(reinterpret_cast<HMODULE>(library));
  }
  std::uint32_t get_last_error() override { return GetLastError(); }

  void remove_control_by_name(ProcAddress entry, const char* path, const char* class_id,
                              const char* third, std::int32_t fourth,
                              std::uint32_t fifth) override {
    // The service deletes through a link, as Wine's DeleteFileA does; it is
    // handed nothing that no longer lies where its search found it.
    const auto [directory, name] = split_path(path);
    if (!still_entry_of(directory, name)) return;
    reinterpret_cast<RemoveControlByNameFunction>(entry)(path, class_id, third, fourth,
                                                         static_cast<BOOL>(fifth));
  }

  SearchHandle find_first_file(const char* search_text, FindData* data) override {
    // Held before it is listed: what the listing finds is judged against
    // the directory as it was then.
    const std::string directory = split_path(search_text).first;
    held_final_path(directory);
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(search_text, &found);
    if (search == INVALID_HANDLE_VALUE) return kInvalidSearchHandle;
    searches_[search] = directory;
    take_entry(directory, found, data);
    return reinterpret_cast<SearchHandle>(search);
  }
  bool find_next_file(SearchHandle search, FindData* data) override {
    WIN32_FIND_DATAA found;
    if (!FindNextFileA(as_handle(search), &found)) return false;
    take_entry(searches_[as_handle(search)], found, data);
    return true;
  }
  void find_close(SearchHandle search) override {
    FindClose(as_handle(search));
    searches_.erase(as_handle(search));
  }

  bool delete_file(const char* path) override {
    const HANDLE file =
        CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    const auto [directory, name] = split_path(path);
    const bool still_listed =
        GetFileInformationByHandle(file, &information) &&
        !(information.dwFileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        is_final_path_of_entry(final_path_of(file), held_final_path(directory), name);
    FILE_DISPOSITION_INFO disposition{TRUE};
    // What is no longer the file listed is passed over, as one already gone.
    const bool deleted =
        still_listed &&
        SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    const DWORD error = still_listed ? GetLastError() : ERROR_FILE_NOT_FOUND;
    CloseHandle(file);
    if (!deleted) SetLastError(error);
    return deleted;
  }
  void message_box(ProcAddress entry, const char* text, const char* caption,
                   std::uint32_t flags) override {
    reinterpret_cast<MessageBoxFunction>(entry)(nullptr, text, caption, flags);
  }

 private:
  // A directory held open for the rest of the removal, and its final path
  // when it was opened: empty when it could not be held, named or judged.
  struct HeldDirectory {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string final;
  };

  void take_entry(const std::string& directory, const WIN32_FIND_DATAA& found, FindData* data) {
    data->attributes = found.dwFileAttributes;
    data->name = found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (data->name == "." || data->name == "..") return;
      // Held now, as its parent lists it: a swap after this changes nothing.
      if (held_final_path(directory + "\\" + data->name).empty()) {
        data->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      }
      return;
    }
    if (!still_entry_of(directory, data->name)) data->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }

  // The final path of `directory` as it was when first held, holding it now
  // when it is not yet; "" when it cannot be held or named. Below a
  // directory already held, it is opened without following a link and must
  // be a plain directory whose final path is its parent's and its name;
  // otherwise (the cache directory itself) it is taken as its text names it.
  // Opened for listing, as sharing binds only a handle that has access to
  // the data.
  const std::string& held_final_path(const std::string& directory) {
    const auto known = held_.find(directory);
    if (known != held_.end()) return known->second.final;
    const auto [parent_name, name] = split_path(directory);
    const auto parent = held_.find(parent_name);
    const bool below = parent != held_.end() && !name.empty();
    HeldDirectory& held = held_[directory];
    held.handle = CreateFileA(
        directory.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (below ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (held.handle == INVALID_HANDLE_VALUE) return held.final;
    std::string final = final_path_of(held.handle);
    BY_HANDLE_FILE_INFORMATION information;
    if (below &&
        !(GetFileInformationByHandle(held.handle, &information) &&
          (information.dwFileAttributes &
           (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY &&
          is_final_path_of_entry(final, parent->second.final, name))) {
      final.clear();
    }
    held.final = final;
    return held.final;
  }

  // Whether the entry `name` of `directory` still lies there, by the final
  // path of what its name leads to, taken without following the entry
  // itself where the system can: under Wine a link's final path is that of
  // what it leads to. What cannot be named counts as elsewhere.
  bool still_entry_of(const std::string& directory, const std::string& name) {
    return is_final_path_of_entry(final_path(directory + "\\" + name, FILE_FLAG_OPEN_REPARSE_POINT),
                                  held_final_path(directory), name);
  }

  // The directory of each running search; each directory held, by the text
  // it was searched under.
  std::map<HANDLE, std::string> searches_;
  std::map<std::string, HeldDirectory> held_;
};

}  // namespace

std::unique_ptr<ControlCacheLayer> make_system_control_cache_layer() {
  return std::make_unique<Win32ControlCacheLayer>();
}
