/*
 * Finds libraries by full path and loads them with LoadLibraryExA, so that their imports resolve
 * from that directory. The path is either the system directory from GetSystemDirectoryA or the
 * directory part of the program's own path.
 */
#include "platform/system_library_win32.h"

#include <windows.h>

#include <string>

#include "pathlib/path_characters.h"
#include "pathlib/whole_path_win32.h"

namespace {

std::string system_directory() {
  return whole_path([](char* buffer, DWORD size) { return GetSystemDirectoryA(buffer, size); });
}

std::string program_directory() {
  const std::string program = program_path();
  const std::size_t separator = last_path_separator(program);
  // Everything before the last separator, e.g. "C:\Game\client.exe" gives "C:\Game"; a path
  // without a separator gives "", which load_from turns into 0.
  return separator == std::string::npos ? "" : program.substr(0, separator);
}

// By full path; the library's own imports are then looked for in its
// directory first, rather than in the program's.
LibraryHandle load_from(const std::string& directory, const char* name) {
  if (directory.empty()) return 0;
  const std::string path = directory + "\\" + name;
  return reinterpret_cast<LibraryHandle>(
      LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

}  // namespace

LibraryHandle load_system_library(const char* name) { return load_from(system_directory(), name); }

LibraryHandle load_library_beside_program(const char* name) {
  const std::string directory = program_directory();
  // The load goes to the program directory only when a file of that name exists there; otherwise
  // the system copy is used.
  if (!directory.empty() &&
      GetFileAttributesA((directory + "\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES) {
    return load_from(directory, name);
  }
  return load_system_library(name);
}
