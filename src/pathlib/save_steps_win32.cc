// The steps of a save on Windows: a temporary file beside the target that
// takes the old file's access list, attributes and creation time, moved
// over it in one step; or a write in place.
#include <windows.h>

#include <string>
#include <vector>

#include "pathlib/save.h"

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

// What stands under an existing name, apart from its attributes.
enum class Existing { kFile, kLinkedFile, kNoFile };

// Tells a disk file apart from what is no file (a pipe, a device) and from
// a file with more than one name (a hard link). The name is opened for no
// access at all, so nothing is read.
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

bool flushed(HANDLE file, Filename::Durability durability) {
  return durability == Filename::Durability::kProcessCrash || FlushFileBuffers(file);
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

using Replacement = SaveSteps::Replacement;

class Win32SaveSteps final : public SaveSteps {
 public:
  explicit Win32SaveSteps(const std::string& name) : name_(name) {}

  Found examine() override {
    if (name_.empty()) return Found::kUntouchable;
    WIN32_FILE_ATTRIBUTE_DATA found;
    existed_ = GetFileAttributesExA(name_.c_str(), GetFileExInfoStandard, &found) != 0;
    if (!existed_) return Found::kNothing;
    // Replacing a read-only file would sidestep its protection.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
      return Found::kUntouchable;
    }
    switch (existing_file(name_)) {
      case Existing::kNoFile:
        return Found::kUntouchable;
      case Existing::kLinkedFile:
        return Found::kLinkedFile;
      case Existing::kFile:
        break;
    }
    if (!read_security(name_, security_)) return Found::kFileWithUnreadableProtection;
    attributes_ = found.dwFileAttributes & kKeptAttributes;
    created_ = found.ftCreationTime;
    return Found::kFile;
  }

  // Moves the new file over the target in one step: the name holds the old
  // file or the new one at every moment. (ReplaceFileA would keep the same
  // state, but its own failures may leave neither file under the name.)
  Replacement replace(const std::string& bytes, Filename::Durability durability) override {
    std::string temp_name;
    const HANDLE file = create_temporary_beside(name_, attributes_, temp_name);
    if (file == INVALID_HANDLE_VALUE) {
      return refuses_replacement(GetLastError()) ? Replacement::kRefused : Replacement::kFailed;
    }
    // A new file takes its directory's access list, as any new file does.
    // A file whose access list or creation time cannot be carried over is
    // written in place instead, where it keeps both.
    const bool state_kept =
        !existed_ || (SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, security_.data()) &&
                      SetFileTime(file, &created_, nullptr, nullptr));
    const bool written = state_kept && write_all(file, bytes) && flushed(file, durability);
    const bool closed = CloseHandle(file) != 0;
    if (!state_kept || !written || !closed) {
      DeleteFileA(temp_name.c_str());
      return state_kept ? Replacement::kFailed : Replacement::kRefused;
    }
    const DWORD move_flags =
        MOVEFILE_REPLACE_EXISTING |
        (durability == Filename::Durability::kSystemCrash ? MOVEFILE_WRITE_THROUGH : 0);
    if (MoveFileExA(temp_name.c_str(), name_.c_str(), move_flags)) return Replacement::kDone;
    const DWORD error = GetLastError();
    DeleteFileA(temp_name.c_str());
    return refuses_replacement(error) ? Replacement::kRefused : Replacement::kFailed;
  }

  bool write_in_place(const std::string& bytes, Filename::Durability durability) override {
    const HANDLE file =
        CreateFileA(name_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool written = GetFileType(file) == FILE_TYPE_DISK && write_all(file, bytes) &&
                         SetEndOfFile(file) && flushed(file, durability);
    return CloseHandle(file) && written;
  }

 private:
  std::string name_;
  // What examine() found and a replacement keeps: whether the file existed,
  // its attributes of those above, its creation time, and its access list
  // in the system's self-relative form.
  bool existed_ = false;
  DWORD attributes_ = 0;
  FILETIME created_{};
  std::vector<char> security_;
};

}  // namespace

std::unique_ptr<SaveSteps> make_save_steps(const std::string& name) {
  return std::make_unique<Win32SaveSteps>(name);
}
