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
// Deletion judges again what it deletes, as an entry may have been swapped
// for a link since it was listed: the entry is opened once, without
// following it and without shared deletion, so that nobody renames or
// replaces it meanwhile; that handle must be a file (no directory, no
// reparse point) whose final path is the entry's in the directory as it was
// listed; and the file is deleted through that same handle.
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
    reinterpret_cast<RemoveControlByNameFunction>(entry)(path, class_id, third, fourth,
                                                         static_cast<BOOL>(fifth));
  }

  SearchHandle find_first_file(const char* search_text, FindData* data) override {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(search_text, &found);
    if (search == INVALID_HANDLE_VALUE) return kInvalidSearchHandle;
    const std::string& directory = searches_[search] = split_path(search_text).first;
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
    const bool still_listed = GetFileInformationByHandle(file, &information) &&
                              !(information.dwFileAttributes &
                                (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                              is_entry_of(final_path_of(file), directory, name);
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
  void take_entry(const std::string& directory, const WIN32_FIND_DATAA& found, FindData* data) {
    data->attributes = found.dwFileAttributes;
    data->name = found.cFileName;
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return;
    if (!is_entry_of(final_path(directory + "\\" + data->name, FILE_FLAG_OPEN_REPARSE_POINT),
                     directory, data->name)) {
      data->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
  }

  // Whether `final`, a final path, is that of the entry `name` of
  // `directory` as the directory was when first searched (or, never
  // searched, as it is now). What cannot be told so is no entry: Wine names
  // no final path longer than MAX_PATH, however large the buffer.
  bool is_entry_of(const std::string& final, const std::string& directory,
                   const std::string& name) {
    const auto listed = listed_finals_.find(directory);
    const std::string& directory_final =
        listed != listed_finals_.end() ? listed->second
                                       : (listed_finals_[directory] = final_path(directory, 0));
    return is_final_path_of_entry(final, directory_final, name);
  }

  // The directory of each running search; the final path of each directory
  // searched, read when a file entry of it is first judged.
  std::map<HANDLE, std::string> searches_;
  std::map<std::string, std::string> listed_finals_;
};

}  // namespace

std::unique_ptr<ControlCacheLayer> make_system_control_cache_layer() {
  return std::make_unique<Win32ControlCacheLayer>();
}
