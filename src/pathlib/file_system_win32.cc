// Opening, reading and naming files on Windows; the save is in
// save_steps_win32.cc.
#include <windows.h>

#include <string>

#include "pathlib/filename.h"
#include "pathlib/input_file.h"

std::string join_path(const std::string& directory, const std::string& name) {
  if (directory.compare(0, 4, "\\\\?\\") == 0) return directory + "\\" + name;
  if (directory == "\\" || directory == "/") return directory + name;
  return directory + "/" + name;
}

bool Filename::exists() const {
  if (text_.empty()) return false;
  const DWORD attributes = GetFileAttributesA(text_.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Windows keeps its pipes under \\.\pipe\, never among a directory's
// files, so opening a file for writing never waits for a reader.
bool Filename::open_write(std::ofstream& out, bool truncate) const {
  if (!truncate) return false;
  out.open(text_, write_mode());
  return out.is_open();
}

bool InputFile::Buffer::open(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // A pipe or a character device (a console, a serial port) could keep a
  // read waiting; only a disk file is read.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

void InputFile::Buffer::close() {
  if (handle_ != kNoHandle) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNoHandle;
  setg(nullptr, nullptr, nullptr);
}

std::uint64_t InputFile::Buffer::stored_size() const {
  LARGE_INTEGER size;
  if (!is_open() || !GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t InputFile::Buffer::read_some(char* into, std::size_t count) {
  const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
  DWORD got;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), into, chunk, &got, nullptr)) return 0;
  return got;
}
