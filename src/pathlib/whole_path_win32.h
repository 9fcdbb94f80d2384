#pragma once

#include <windows.h>

#include <algorithm>
#include <string>

#include "pathlib/path_characters.h"

/// The path a call writes into a buffer of the size given to it, the buffer
/// grown until the whole path fits; "" when the call fails. `write` returns
/// what GetSystemDirectoryA, GetModuleFileNameA and
/// GetFinalPathNameByHandleA return: the length written, or for too small a
/// buffer a length at least the buffer's (Wine's GetFinalPathNameByHandleA:
/// 0 and ERROR_MORE_DATA).
template <typename Write>
std::string whole_path(Write write) {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = write(&path[0], static_cast<DWORD>(path.size()));
    if (length == 0 && GetLastError() != ERROR_MORE_DATA) return "";
    if (length != 0 && length < path.size()) {
      path.resize(length);
      return path;
    }
    // Windows paths end at 32767 characters.
    if (path.size() > 32768) return "";
    path.resize(std::max<std::size_t>(path.size() * 2, length + 1));
  }
}

/// The full path of this program's own file (GetModuleFileNameA); "" when
/// the system cannot give it.
inline std::string program_path() {
  return whole_path(
      [](char* buffer, DWORD size) { return GetModuleFileNameA(nullptr, buffer, size); });
}

/// The final path of the file or directory `handle` is open on
/// (GetFinalPathNameByHandleA, "\\?\" form), without the separator a root's
/// ends in; "" when the system cannot name it (Wine names none longer than
/// MAX_PATH).
inline std::string final_path_of(HANDLE handle) {
  std::string name = whole_path([handle](char* buffer, DWORD size) {
    return GetFinalPathNameByHandleA(handle, buffer, size, 0);
  });
  if (ends_with_path_separator(name)) name.pop_back();
  return name;
}

/// Whether `final`, a final path, is that of the entry `name` of the
/// directory whose final path is `directory_final` (letter case aside).
/// What the system cannot name ("" for either) is no entry of any
/// directory: a caller takes it for a link that leads elsewhere (Windows
/// names no path for a file on a volume without a drive letter or mount
/// folder, Wine none longer than MAX_PATH).
inline bool is_final_path_of_entry(const std::string& final, const std::string& directory_final,
                                   const std::string& name) {
  return !final.empty() && !directory_final.empty() &&
         equal_paths_nocase(final, directory_final + "\\" + name);
}
