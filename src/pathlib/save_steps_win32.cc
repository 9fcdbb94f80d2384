// The steps of a save on Windows: a temporary file beside the target that
// takes the old file's access list, attributes and creation time, renamed
// over it in one step through its handle; or a write in place. The
// target's directory is held open for the whole save, so that it cannot be
// renamed away or replaced by a link meanwhile, and the target and the
// temporary file are checked to lie in it. The temporary file is marked
// for deletion from its making until just before the rename, so that the
// system removes it should the process die; what a kill in between leaves,
// the next save removes.
#include "pathlib/save_steps_win32.h"

#include <windows.h>
// After windows.h, which they need.
#include <ntsecapi.h>
#include <winternl.h>

#include <memory>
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
enum class Existing { kFile, kLinkedFile, kNoFile, kUnopened };

// Tells a disk file apart from what is no file (a pipe, a device) and from
// a file with more than one name (a hard link); fills `final` with its
// final path ("" where the system cannot name it). The name is opened for
// no access at all, so nothing is read.
Existing existing_file(const std::string& name, std::string& final) {
  const HANDLE file =
      CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that cannot be opened at all is left to the replacement to meet.
  if (file == INVALID_HANDLE_VALUE) return Existing::kUnopened;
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

// Marks the file `file` is open on (with DELETE access) to be deleted when
// its last handle closes, or clears the mark; false when the system
// refuses.
bool mark_for_deletion(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(deleted)};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

// Deletes the file `file` is open on (with DELETE access) through that
// handle, whatever its name has come to lead to, and closes it.
void delete_and_close(HANDLE file) {
  mark_for_deletion(file, true);
  CloseHandle(file);
}

// Whether `sid` is the user of this process's token, or the owner the
// token gives the objects the process makes (an elevated administrator's
// files are the Administrators group's).
bool is_this_process_owner(PSID sid) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  bool same = false;
  for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<char> information(size);
    // TOKEN_USER and TOKEN_OWNER both begin with the SID's pointer.
    if (size != 0 && GetTokenInformation(token, kind, information.data(), size, &size) &&
        EqualSid(*reinterpret_cast<PSID*>(information.data()), sid)) {
      same = true;
      break;
    }
  }
  CloseHandle(token);
  return same;
}

// Whether the file `file` is open on (with READ_CONTROL) is this process's
// user's own (is_this_process_owner()).
bool owned_by_this_process(HANDLE file) {
  DWORD needed = 0;
  GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return false;
  std::vector<char> security(needed);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  return GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, security.data(), needed,
                                 &needed) &&
         GetSecurityDescriptorOwner(security.data(), &owner, &defaulted) && owner != nullptr &&
         is_this_process_owner(owner);
}

// SetFileInformationByHandle(FileRenameInfo) as Windows makes it: the
// structure handed unchanged to NtSetInformationFile(FileRenameInformation),
// whose layout is the same. Windows' own does no more; Wine's (8.0) first
// makes the name a full path from the current directory, which undoes a
// name relative to RootDirectory. ntdll.dll is in every process already.
bool set_file_rename_information(HANDLE file, FILE_RENAME_INFO* rename, DWORD size) {
  using SetInformation =
      NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
  using StatusToError = ULONG(NTAPI*)(NTSTATUS);
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  // Through void (*)(), which converts to any function pointer without a
  // warning.
  const auto set_information = reinterpret_cast<SetInformation>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtSetInformationFile")));
  const auto status_to_error = reinterpret_cast<StatusToError>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  if (set_information == nullptr || status_to_error == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = set_information(file, &io, rename, size, FileRenameInformation);
  if (status >= 0) return true;
  SetLastError(status_to_error(status));
  return false;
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
        // A name that leads out of the directory held (a link), or to a file
        // whose final path the system cannot name, is written in place,
        // where it leads, as a plain write would; a new file would take the
        // link's place.
        if (!in_directory(final, leaf_)) return Found::kLinkedFile;
        break;
      case Existing::kUnopened:
        break;
    }
    if (!read_security(name_, security_)) return Found::kFileWithUnreadableProtection;
    attributes_ = found.dwFileAttributes & kKeptAttributes;
    created_ = found.ftCreationTime;
    return Found::kFile;
  }

  // Renames the new file over the target in one step: the name holds the
  // old file or the new one at every moment. (ReplaceFileA would keep the
  // same state, but its own failures may leave neither file under the
  // name.)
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
      // Shared for reading only: the handle is still open for a moment
      // once the file has taken the target's name, when another start of
      // the program may read it; writing and deletion are never shared,
      // which is what tells it from what a killed save left
      // (remove_leftovers()).
      file = CreateFileA((directory_prefix_ + temp_name).c_str(),
                         GENERIC_WRITE | WRITE_DAC | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         attributes_ ? attributes_ : FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) return replacement_after_error(GetLastError());
    // Deleted by the system should the process end before the rename; a
    // system that refuses the mark leaves the file to the next save.
    const bool marked = mark_for_deletion(file, true);
    // A directory on the way swapped since the held one was opened puts the
    // new file elsewhere, as does one the system cannot name: it is taken
    // back, and the file written in place.
    if (!in_directory(final_path_of(file), temp_name)) {
      delete_and_close(file);
      return Replacement::kRefused;
    }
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
    // The first error met decides how the replacement ends. The mark is
    // cleared only now, just before the rename, which a file marked for
    // deletion cannot take.
    const bool made = write_all(file, bytes) && flushed(file, durability) &&
                      (!marked || mark_for_deletion(file, false)) && rename_over_target(file);
    if (!made) {
      const DWORD error = GetLastError();
      delete_and_close(file);
      return replacement_after_error(error);
    }
    // The rename is made: a failed close cannot take it back, and the
    // flush has reported what the close could.
    CloseHandle(file);
    remove_leftovers();
    return Replacement::kDone;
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
  // Renames the file `file` is open on (with DELETE access) over the
  // target, by that handle, to the target's name relative to the directory
  // held: no step resolves either name by text. False with the last-error
  // code set when it cannot.
  bool rename_over_target(HANDLE file) const {
    const int length =
        MultiByteToWideChar(CP_ACP, 0, leaf_.data(), static_cast<int>(leaf_.size()), nullptr, 0);
    if (length <= 0) return false;
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + length * sizeof(WCHAR));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = directory_;
    rename->FileNameLength = static_cast<DWORD>(length * sizeof(WCHAR));
    MultiByteToWideChar(CP_ACP, 0, leaf_.data(), static_cast<int>(leaf_.size()), rename->FileName,
                        length);
    return set_file_rename_information(file, rename, static_cast<DWORD>(buffer.size()));
  }

  // Removes from the directory held what saves killed before their rename
  // left: names of the temporary form for this target, files with one name
  // that this process's owner owns, that no save has open. A save holds
  // its temporary file open for writing and deletion from the file's making
  // until after its rename, so a file this open (for deletion, sharing
  // nothing) gets is none a save holds, and none can open it until it is
  // deleted.
  void remove_leftovers() const {
    // Listed through the handle held, so that the listing is of the
    // directory the save judged.
    constexpr DWORD kListingBytes = 16 * 1024;
    std::unique_ptr<LONGLONG[]> listing(new LONGLONG[kListingBytes / sizeof(LONGLONG)]);
    for (FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;
         GetFileInformationByHandleEx(directory_, next, listing.get(), kListingBytes);
         next = FileIdBothDirectoryInfo) {
      const char* at = reinterpret_cast<const char*>(listing.get());
      for (;;) {
        const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
        char name[2 * MAX_PATH];
        const int length = WideCharToMultiByte(
            CP_ACP, 0, entry->FileName, static_cast<int>(entry->FileNameLength / sizeof(WCHAR)),
            name, sizeof name, nullptr, nullptr);
        if (length > 0 && is_temporary_name(std::string(name, length), leaf_, ".tmp")) {
          remove_if_left(std::string(name, length));
        }
        if (entry->NextEntryOffset == 0) break;
        at += entry->NextEntryOffset;
      }
    }
  }

  // Deletes the directory's entry `entry` if it is what a killed save left
  // (remove_leftovers()), through the one handle that judged it.
  void remove_if_left(const std::string& entry) const {
    const HANDLE file = CreateFileA((directory_prefix_ + entry).c_str(),
                                    DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(file, &information) &&
        !(information.dwFileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        information.nNumberOfLinks == 1 && in_directory(final_path_of(file), entry) &&
        owned_by_this_process(file)) {
      delete_and_close(file);
      return;
    }
    CloseHandle(file);
  }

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

  // Whether `final`, a final path, names `leaf` in the directory held; a
  // path the system cannot name is taken for a link, as the removal of
  // the control cache's files takes it.
  bool in_directory(const std::string& final, const std::string& leaf) const {
    return is_final_path_of_entry(final, directory_final_, leaf);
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
