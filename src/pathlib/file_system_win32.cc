// File operations of Filename that differ between systems: the Windows side.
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
  out.open(text_, write_mode(truncate));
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

std::size_t InputFile::Buffer::read_some(char* into, std::size_t count) {
  const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
  DWORD got;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), into, chunk, &got, nullptr)) return 0;
  return got;
}

namespace {

// The attributes a replacement takes over from the file it replaces.
const DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Creates a file of a new name beside `target`; fills `name` with it.
HANDLE create_temporary_beside(const std::string& target, DWORD attributes, std::string& name) {
  const std::string stem = target + "." + std::to_string(GetCurrentProcessId()) + ".";
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    name = stem + std::to_string(attempt) + ".tmp";
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

// False for what exists under `name` but is no disk file (a pipe, a
// device). The name is opened for no access at all, so nothing is read.
bool is_disk_file(const std::string& name) {
  const HANDLE file =
      CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that cannot be opened at all is left to the replacement to meet.
  if (file == INVALID_HANDLE_VALUE) return true;
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  return type == FILE_TYPE_DISK;
}

bool write_all(HANDLE file, const std::string& bytes) {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written;
    if (!WriteFile(file, next, chunk, &written, nullptr) || written == 0) return false;
    next += written;
    left -= written;
  }
  return true;
}

// Errors that say the directory or the name refuses the replacement itself
// (no right to create or rename there, a name too long for the temporary
// file, a target in use that may still be written), while the file may
// still be written where it is. A full or failing disk is none of them.
bool refuses_replacement(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
      return true;
    default:
      return false;
  }
}

// Overwrites the file from its start and then cuts it to the new length;
// the file is never emptied first, so a full disk cannot leave it empty.
bool write_in_place(const std::string& name, const std::string& bytes,
                    Filename::Durability durability) {
  const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool written =
      GetFileType(file) == FILE_TYPE_DISK && write_all(file, bytes) && SetEndOfFile(file) &&
      (durability == Filename::Durability::kProcessCrash || FlushFileBuffers(file));
  return CloseHandle(file) && written;
}

// `name` made absolute against the current directory; `name` itself when
// that fails. Some ReplaceFileA implementations take the directory for
// their work from the names, which a bare relative name does not give.
std::string full_path(const std::string& name) {
  const DWORD size = GetFullPathNameA(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return name;
  std::string full(size, '\0');
  const DWORD length = GetFullPathNameA(name.c_str(), size, &full[0], nullptr);
  if (length == 0 || length >= size) return name;
  full.resize(length);
  return full;
}

// Whether the file may be replaced, which takes the right to delete it and
// no other process holding it without sharing its deletion (a scanner, an
// editor). Asked first, as a failed ReplaceFileA may leave a file of its
// own behind.
bool may_be_replaced(const std::string& name) {
  const HANDLE file =
      CreateFileA(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return true;
  }
  return !refuses_replacement(GetLastError());
}

enum class Replacement { kDone, kFailed, kRefused };

// Writes a temporary file beside `target` and puts it in the target's
// place. An existing target is replaced with ReplaceFileA, which keeps the
// file's security, attributes and creation time; a move would give it
// those of the directory.
Replacement replace(const std::string& target, bool target_exists, DWORD kept_attributes,
                    const std::string& bytes, Filename::Durability durability) {
  std::string temp_name;
  const HANDLE file = create_temporary_beside(target, kept_attributes, temp_name);
  if (file == INVALID_HANDLE_VALUE) {
    return refuses_replacement(GetLastError()) ? Replacement::kRefused : Replacement::kFailed;
  }
  const bool written =
      write_all(file, bytes) &&
      (durability == Filename::Durability::kProcessCrash || FlushFileBuffers(file));
  const bool closed = CloseHandle(file) != 0;
  if (!written || !closed) {
    DeleteFileA(temp_name.c_str());
    return Replacement::kFailed;
  }
  const bool placed =
      target_exists ? ReplaceFileA(full_path(target).c_str(), full_path(temp_name).c_str(), nullptr,
                                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                    : MoveFileExA(temp_name.c_str(), target.c_str(),
                                  MOVEFILE_REPLACE_EXISTING |
                                      (durability == Filename::Durability::kSystemCrash
                                           ? MOVEFILE_WRITE_THROUGH
                                           : 0)) != 0;
  if (placed) return Replacement::kDone;
  const DWORD error = GetLastError();
  DeleteFileA(temp_name.c_str());
  return refuses_replacement(error) ? Replacement::kRefused : Replacement::kFailed;
}

}  // namespace

bool Filename::write_replacing(const std::string& bytes, Durability durability) const {
  if (text_.empty()) return false;
  DWORD kept = 0;
  const DWORD attributes = GetFileAttributesA(text_.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists) {
    // Replacing a read-only file would sidestep its protection.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return false;
    if (!is_disk_file(text_)) return false;
    if (!may_be_replaced(text_)) return write_in_place(text_, bytes, durability);
    kept = attributes & kKeptAttributes;
  }
  switch (replace(text_, exists, kept, bytes, durability)) {
    case Replacement::kDone:
      return true;
    case Replacement::kRefused:
      return write_in_place(text_, bytes, durability);
    case Replacement::kFailed:
      break;
  }
  return false;
}
