// The steps of a save on Windows: a temporary file beside the target that
// takes the old file's access list, attributes and creation time, moved
// over it in one step; or a write in place. The target's directory is held
// open for the whole save, so that it cannot be renamed away or replaced by
// a link meanwhile, and the target and the temporary file are checked to
// lie in it.
#include "pathlib/save_steps_win32.h"

#include <windows.h>
// After windows.h, which it needs.
#include <ntsecapi.h>

#include <string>
#include <vector>

#include "pathlib/path_characters.h"
#include "pathlib/whole_path_win32.h"

namespace {

// The attributes a replacement takes over from the file it replaces.
const DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// temporary_name() of `name` with 64 random bits, and ".tmp"; false when
// the system gives no random bits.
bool draw_temporary_name(const std::string& name, std::string& temporary) {
  unsigned char bits[8] = {};
  if (!RtlGenRandom(bits, sizeof bits)) return false;
  temporary = temporary_name(name, bits) + ".tmp";
  return true;
}

// What stands under an existing name, apart from its attributes.
enum class Existing { kFile, kLinkedFile, kNoFile };

// Tells a disk file apart from what is no file (a pipe, a device) and from
// a file with more than one name (a hard link); fills `final` with its
// final path. The name is opened for no access at all, so nothing is read.
Existing existing_file(const std::string& name, std::string& final) {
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
    final = final_path_of(file);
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

// Deletes the file `file` is open on (with DELETE access) through that
// handle, whatever its name has come to lead to, and closes it.
void delete_and_close(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  CloseHandle(file);
}

using Replacement = SaveSteps::Replacement;

class Win32SaveSteps final : public SaveSteps {
 public:
  explicit Win32SaveSteps(const std::string& name) : name_(name) {}
  ~Win32SaveSteps() override {
    if (directory_ != INVALID_HANDLE_VALUE) CloseHandle(directory_);
  }

  Found examine() override {
    if (name_.empty()) return Found::kUntouchable;
    hold_directory();
    WIN32_FILE_ATTRIBUTE_DATA found;
    existed_ = GetFileAttributesExA(name_.c_str(), GetFileExInfoStandard, &found) != 0;
    if (!existed_) return Found::kNothing;
    // Replacing a read-only file would sidestep its protection.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
      return Found::kUntouchable;
    }
    std::string final;
    switch (existing_file(name_, final)) {
      case Existing::kNoFile:
        return Found::kUntouchable;
      case Existing::kLinkedFile:
        return Found::kLinkedFile;
      case Existing::kFile:
        break;
    }
    // A name that leads out of the directory held (a link) is written in
    // place, where the link leads, as a plain write would; a new file would
    // take the link's place.
    if (!final.empty() && !in_directory(final, leaf_)) return Found::kLinkedFile;
    if (!read_security(name_, security_)) return Found::kFileWithUnreadableProtection;
    attributes_ = found.dwFileAttributes & kKeptAttributes;
    created_ = found.ftCreationTime;
    return Found::kFile;
  }

  // Moves the new file over the target in one step: the name holds the old
  // file or the new one at every moment. (ReplaceFileA would keep the same
  // state, but its own failures may leave neither file under the name.)
  Replacement replace(const std::string& bytes, Filename::Durability durability) override {
    // Without the directory held, or its final path, nothing shows where a
    // new file lands: the file may still be written where it is.
    if (directory_final_.empty()) return Replacement::kRefused;
    std::string temp_name;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < kTemporaryNameAttempts;
         ++attempt) {
      // No name, no new file: the file may still be written in place.
      if (!draw_temporary_name(leaf_, temp_name)) return Replacement::kRefused;
      file = CreateFileA((directory_prefix_ + temp_name).c_str(),
                         GENERIC_WRITE | WRITE_DAC | DELETE, 0, nullptr, CREATE_NEW,
                         attributes_ ? attributes_ : FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) return replacement_after_error(GetLastError());
    // A directory on the way swapped since the held one was opened puts the
    // new file elsewhere: it is taken back, and the file written in place.
    if (!in_directory(final_path_of(file), temp_name)) {
      delete_and_close(file);
      return Replacement::kRefused;
    }
    temp_name = directory_prefix_ + temp_name;
    // A new file takes its directory's access list, as any new file does.
    // A file whose access list or creation time cannot be carried over is
    // written in place instead, where it keeps both.
    const bool state_kept =
        !existed_ || (SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, security_.data()) &&
                      SetFileTime(file, &created_, nullptr, nullptr));
    if (!state_kept) {
      delete_and_close(file);
      return Replacement::kRefused;
    }
    // The first error met decides how the replacement ends.
    bool made = write_all(file, bytes) && flushed(file, durability);
    DWORD error = made ? 0 : GetLastError();
    if (!made) {
      delete_and_close(file);
      return replacement_after_error(error);
    }
    if (!CloseHandle(file)) {
      error = GetLastError();
      DeleteFileA(temp_name.c_str());
      return replacement_after_error(error);
    }
    const DWORD move_flags =
        MOVEFILE_REPLACE_EXISTING |
        (durability == Filename::Durability::kSystemCrash ? MOVEFILE_WRITE_THROUGH : 0);
    if (MoveFileExA(temp_name.c_str(), name_.c_str(), move_flags)) return Replacement::kDone;
    error = GetLastError();
    DeleteFileA(temp_name.c_str());
    return replacement_after_error(error);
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
  // Opens the target's directory without shared deletion, so that nobody
  // renames it away or puts a link in its place while the save runs, and
  // reads its final path. Opened for listing, as sharing binds only a
  // handle that has access to the data.
  void hold_directory() {
    const std::size_t separator = last_path_separator(name_);
    leaf_ = separator == std::string::npos ? name_ : name_.substr(separator + 1);
    directory_prefix_ = separator == std::string::npos ? "" : name_.substr(0, separator + 1);
    std::string directory =
        directory_prefix_.empty() ? "." : directory_prefix_.substr(0, separator);
    // "C:" alone, or "", would name a current directory, not the root.
    if (directory.empty() || directory.back() == ':') directory += '\\';
    directory_ =
        CreateFileA(directory.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory_ != INVALID_HANDLE_VALUE) directory_final_ = final_path_of(directory_);
  }

  // Whether `final`, a final path, names `leaf` in the directory held.
  bool in_directory(const std::string& final, const std::string& leaf) const {
    return !directory_final_.empty() && equal_paths_nocase(final, directory_final_ + "\\" + leaf);
  }

  std::string name_;
  // The directory held: its handle and final path, the name's text up to
  // and with its last separator, and the name's last part.
  HANDLE directory_ = INVALID_HANDLE_VALUE;
  std::string directory_final_;
  std::string directory_prefix_;
  std::string leaf_;
  // What examine() found and a replacement keeps: whether the file existed,
  // its attributes of those above, its creation time, and its access list
  // in the system's self-relative form.
  bool existed_ = false;
  DWORD attributes_ = 0;
  FILETIME created_{};
  std::vector<char> security_;
};

}  // namespace

// ERROR_DISK_QUOTA_EXCEEDED, which the compiler's headers lack.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

// Mirrors the POSIX steps' reading of errno: what says the directory, the
// name or the room refuses a new file is a refusal; what a failing disk or
// a size limit gives, or what is not known, a failure.
SaveSteps::Replacement replacement_after_error(std::uint32_t error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kErrorDiskQuotaExceeded:
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_INVALID_OWNER:
    case ERROR_INVALID_PRIMARY_GROUP:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NONE_MAPPED:
    case ERROR_NOT_SUPPORTED:
      return Replacement::kRefused;
    default:
      return Replacement::kFailed;
  }
}

std::unique_ptr<SaveSteps> make_save_steps(const std::string& name) {
  return std::make_unique<Win32SaveSteps>(name);
}
