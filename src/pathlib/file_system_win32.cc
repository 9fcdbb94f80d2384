// File operations of Filename that differ between systems: the Windows side.
#include <windows.h>

#include <string>
#include <vector>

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

namespace {

// The attributes a replacement takes over from the file it replaces.
const DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Creates a file of a new name beside `target`; fills `name` with it.
HANDLE create_temporary_beside(const std::string& target, DWORD attributes, std::string& name) {
  const std::string stem = target + "." + std::to_string(GetCurrentProcessId()) + ".";
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    name = stem + std::to_string(attempt) + ".tmp";
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                                    attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

// What a save meets under an existing name.
enum class Existing { kFile, kLinkedFile, kNoFile };

// Tells a disk file apart from what is no file (a pipe, a device) and from
// a file with more than one name (a hard link), which only a write in place
// updates under every name. The name is opened for no access at all, so
// nothing is read.
Existing existing_file(const std::string& name) {
  const HANDLE file =
      CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that cannot be opened at all is left to the replacement to meet.
  if (file == INVALID_HANDLE_VALUE) return Existing::kFile;
  Existing found = Existing::kNoFile;
  if (GetFileType(file) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION information;
    found = GetFileInformationByHandle(file, &information) && information.nNumberOfLinks > 1
                ? Existing::kLinkedFile
                : Existing::kFile;
  }
  CloseHandle(file);
  return found;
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

// What a replacement takes over from the file it replaces, so that the
// player's file keeps what an installer or an administrator gave it.
struct KeptState {
  // The attributes above, for the new file's creation.
  DWORD attributes = 0;
  FILETIME created{};
  // The file's access control list, in the system's self-relative form;
  // empty for a new file, which takes its directory's as any new file does.
  std::vector<char> security;
};

// Reads the security that a replacement keeps; false when it cannot be
// read, and so cannot be kept.
bool read_security(const std::string& name, std::vector<char>& security) {
  DWORD needed = 0;
  GetFileSecurityA(name.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return false;
  security.resize(needed);
  return GetFileSecurityA(name.c_str(), DACL_SECURITY_INFORMATION, security.data(), needed,
                          &needed) != 0;
}

enum class Replacement { kDone, kFailed, kRefused };

// Writes a temporary file beside `target` with the state kept, and moves it
// over the target in one step: the name holds the old file or the new one
// at every moment. (ReplaceFileA would keep the same state, but its own
// failures may leave neither file under the name.)
Replacement replace(const std::string& target, const KeptState* kept, const std::string& bytes,
                    Filename::Durability durability) {
  std::string temp_name;
  const HANDLE file = create_temporary_beside(target, kept ? kept->attributes : 0, temp_name);
  if (file == INVALID_HANDLE_VALUE) {
    return refuses_replacement(GetLastError()) ? Replacement::kRefused : Replacement::kFailed;
  }
  // A file whose security or creation time cannot be carried over is
  // written in place instead, where it keeps both.
  const bool state_kept =
      !kept || (SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION,
                                        const_cast<char*>(kept->security.data())) &&
                SetFileTime(file, &kept->created, nullptr, nullptr));
  const bool written =
      state_kept && write_all(file, bytes) &&
      (durability == Filename::Durability::kProcessCrash || FlushFileBuffers(file));
  const bool closed = CloseHandle(file) != 0;
  if (!state_kept || !written || !closed) {
    DeleteFileA(temp_name.c_str());
    return state_kept ? Replacement::kFailed : Replacement::kRefused;
  }
  const DWORD move_flags =
      MOVEFILE_REPLACE_EXISTING |
      (durability == Filename::Durability::kSystemCrash ? MOVEFILE_WRITE_THROUGH : 0);
  if (MoveFileExA(temp_name.c_str(), target.c_str(), move_flags)) return Replacement::kDone;
  const DWORD error = GetLastError();
  DeleteFileA(temp_name.c_str());
  return refuses_replacement(error) ? Replacement::kRefused : Replacement::kFailed;
}

}  // namespace

bool Filename::write_replacing(const std::string& bytes, Durability durability) const {
  if (text_.empty()) return false;
  WIN32_FILE_ATTRIBUTE_DATA found;
  const bool exists = GetFileAttributesExA(text_.c_str(), GetFileExInfoStandard, &found) != 0;
  KeptState kept;
  if (exists) {
    // Replacing a read-only file would sidestep its protection.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return false;
    switch (existing_file(text_)) {
      case Existing::kNoFile:
        return false;
      case Existing::kLinkedFile:
        return write_in_place(text_, bytes, durability);
      case Existing::kFile:
        break;
    }
    if (!read_security(text_, kept.security)) return write_in_place(text_, bytes, durability);
    kept.attributes = found.dwFileAttributes & kKeptAttributes;
    kept.created = found.ftCreationTime;
  }
  switch (replace(text_, exists ? &kept : nullptr, bytes, durability)) {
    case Replacement::kDone:
      return true;
    case Replacement::kRefused:
      return write_in_place(text_, bytes, durability);
    case Replacement::kFailed:
      break;
  }
  return false;
}
