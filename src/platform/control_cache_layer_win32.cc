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

// The final path of what `path` names (GetFinalPathNameByHandleA), opened
// for no access with `flags`; empty when it cannot be opened or named.
std::string final_path(const std::string& path, DWORD flags) {
  const HANDLE file =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string name = whole_path([file](char* buffer, DWORD size) {
    return GetFinalPathNameByHandleA(file, buffer, size, 0);
  });
  CloseHandle(file);
  return name;
}

// What one search lists: its directory, and that directory's final path,
// read when the first file entry needs it.
struct SearchedDirectory {
  std::string path;
  std::string final;
  bool final_read = false;
};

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
    const std::string text = search_text;
    const std::size_t separator = last_path_separator(text);
    SearchedDirectory& directory = searches_[search];
    directory.path = separator == std::string::npos ? "." : text.substr(0, separator);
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

  bool delete_file(const char* path) override { return DeleteFileA(path) != 0; }
  void message_box(ProcAddress entry, const char* text, const char* caption,
                   std::uint32_t flags) override {
    reinterpret_cast<MessageBoxFunction>(entry)(nullptr, text, caption, flags);
  }

 private:
  void take_entry(SearchedDirectory& directory, const WIN32_FIND_DATAA& found, FindData* data) {
    data->attributes = found.dwFileAttributes;
    data->name = found.cFileName;
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return;
    if (!directory.final_read) {
      directory.final = final_path(directory.path, 0);
      // A root's final path ends in its separator.
      if (ends_with_path_separator(directory.final)) directory.final.pop_back();
      directory.final_read = true;
    }
    const std::string entry =
        final_path(directory.path + "\\" + data->name, FILE_FLAG_OPEN_REPARSE_POINT);
    // What cannot be told from a file is passed over as a link: Wine names
    // no final path longer than MAX_PATH, however large the buffer.
    if (directory.final.empty() || entry.empty() ||
        !equal_paths_nocase(entry, directory.final + "\\" + data->name)) {
      data->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
  }

  std::map<HANDLE, SearchedDirectory> searches_;
};

}  // namespace

std::unique_ptr<ControlCacheLayer> make_system_control_cache_layer() {
  return std::make_unique<Win32ControlCacheLayer>();
}
