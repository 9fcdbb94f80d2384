// The save's steps against the Windows file system: what a replacement
// keeps of the target (attributes, access list, creation time), and when
// the target is written in place or left alone.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pathlib/filename.h"
#include "pathlib/save_steps_win32.h"
#include "support/scratch_files.h"

namespace {

std::ptrdiff_t entry_count() {
  return std::distance(std::filesystem::directory_iterator("."),
                       std::filesystem::directory_iterator());
}

TEST(SaveStepsWin32, ReadOnlyTargetIsLeftAlone) {
  ScratchDir dir;
  write_bytes("target", "old");
  ASSERT_TRUE(SetFileAttributesA("target", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(Filename("target").write_replacing("new"));
  SetFileAttributesA("target", FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(read_bytes("target"), "old");
  EXPECT_EQ(entry_count(), 1);
}

TEST(SaveStepsWin32, ReplacementKeepsTheTargetsAttributes) {
  for (DWORD attribute : {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_ARCHIVE,
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED}) {
    SCOPED_TRACE(attribute);
    ScratchDir dir;
    write_bytes("target", "old");
    ASSERT_TRUE(SetFileAttributesA("target", attribute));
    // A file system that does not keep the attribute cannot show whether it
    // is carried over (Wine keeps no NOT_CONTENT_INDEXED).
    if ((GetFileAttributesA("target") & attribute) == 0) continue;
    EXPECT_TRUE(Filename("target").write_replacing("new"));
    EXPECT_EQ(read_bytes("target"), "new");
    const DWORD attributes = GetFileAttributesA("target");
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & attribute, attribute);
    EXPECT_EQ(entry_count(), 1);
  }
}

// The file's access control list in its text form; empty when unreadable.
std::string access_list(const char* name) {
  DWORD needed = 0;
  GetFileSecurityA(name, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<char> security(needed);
  char* text = nullptr;
  if (needed == 0 ||
      !GetFileSecurityA(name, DACL_SECURITY_INFORMATION, security.data(), needed, &needed) ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorA(
          security.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return std::string();
  }
  const std::string result = text;
  LocalFree(text);
  return result;
}

std::uint64_t creation_time(const char* name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(name, GetFileExInfoStandard, &data)) return 0;
  return std::uint64_t{data.ftCreationTime.dwHighDateTime} << 32 |
         data.ftCreationTime.dwLowDateTime;
}

TEST(SaveStepsWin32, ReplacementKeepsTheTargetsSecurityAndCreationTime) {
  ScratchDir dir;
  write_bytes("target", "old");
  // Protected from its directory's list: everyone may read, users change.
  const char kList[] = "D:P(A;;FR;;;WD)(A;;FA;;;BU)";
  PSECURITY_DESCRIPTOR security = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(kList, SDDL_REVISION_1,
                                                                   &security, nullptr));
  ASSERT_TRUE(SetFileSecurityA("target", DACL_SECURITY_INFORMATION, security));
  LocalFree(security);
  const std::string before = access_list("target");
  // Wine keeps no list of its own: it makes one up from the host's modes.
  if (before != kList) GTEST_SKIP() << "the file system keeps no access list: " << before;
  // 1 January 2001, long before the test ran.
  const FILETIME created{0x8F0C0000, 0x01C073B6};
  const HANDLE file = CreateFileA("target", FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const bool time_set = SetFileTime(file, &created, nullptr, nullptr);
  CloseHandle(file);
  const std::uint64_t created_before = creation_time("target");

  EXPECT_TRUE(Filename("target").write_replacing("new"));

  EXPECT_EQ(read_bytes("target"), "new");
  EXPECT_EQ(access_list("target"), before);
  // A file system that keeps no creation time of its own cannot show it.
  if (time_set && created_before == 0x01C073B68F0C0000) {
    EXPECT_EQ(creation_time("target"), created_before);
  }
  EXPECT_EQ(entry_count(), 1);
}

// The index that names a file on its volume whatever its name; 0 when it
// cannot be opened.
std::uint64_t file_index(const char* name) {
  const HANDLE file = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return known ? std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow : 0;
}

TEST(SaveStepsWin32, TargetInUseIsWrittenInPlaceWhereItsHolderAllows) {
  // A target that is held cannot be replaced: Windows refuses to rename
  // over a file open without shared deletion, Wine over any open file. The
  // file is then written in place where the holder's sharing allows it.
  struct Case {
    const char* holder;
    DWORD access;
    DWORD sharing;
    bool saved;
  } cases[] = {
      // An editor holding the file without sharing: nothing can be written.
      {"reader sharing nothing", GENERIC_READ, 0, false},
      // A scanner reading it.
      {"reader sharing reading and writing", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
       true},
      // A second start of the client, which writes it too.
      {"writer sharing reading and writing", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
       true},
      // Lets others write but not read: the in-place write reads nothing.
      {"reader sharing writing", GENERIC_READ, FILE_SHARE_WRITE, true},
      // About to delete or rename it: what is written in place could be
      // gone from the name by the time the save reports success.
      {"deleter sharing everything", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    ScratchDir dir;
    write_bytes("target", "old contents");
    // Written in place, it stays the same file.
    const std::uint64_t index = file_index("target");
    ASSERT_NE(index, 0u);
    const HANDLE held = CreateFileA("target", c.access, c.sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Filename("target").write_replacing("new"), c.saved);
    CloseHandle(held);
    EXPECT_EQ(read_bytes("target"), c.saved ? "new" : "old contents");
    EXPECT_EQ(file_index("target"), index);
    EXPECT_EQ(entry_count(), 1);
  }
}

TEST(SaveStepsWin32, FileWithMoreThanOneNameIsWrittenInPlace) {
  ScratchDir dir;
  write_bytes("target", "old contents");
  // Wine makes a hard link of the host's file system.
  ASSERT_TRUE(CreateHardLinkA("second name", "target", nullptr));
  EXPECT_TRUE(Filename("target").write_replacing("new"));
  EXPECT_EQ(read_bytes("target"), "new");
  EXPECT_EQ(read_bytes("second name"), "new");
  EXPECT_EQ(entry_count(), 2);
}

// A save killed before its move leaves its temporary file behind. The
// names are drawn at random, so no number of names planted beforehand, the
// ones an earlier scheme would have tried (NAME.PID.N.tmp) among them, keeps
// a save from its own, and what is planted is never opened.
TEST(SaveStepsWin32, PlantedTemporaryNamesAreLeftAlone) {
  for (unsigned planted : {1u, 100u}) {
    SCOPED_TRACE(planted);
    ScratchDir dir;
    write_bytes("target", "old");
    const std::string stem = "target." + std::to_string(GetCurrentProcessId()) + ".";
    for (unsigned n = 0; n < planted; ++n) write_bytes(stem + std::to_string(n) + ".tmp", "stale");

    EXPECT_TRUE(Filename("target").write_replacing("new"));

    EXPECT_EQ(read_bytes("target"), "new");
    for (unsigned n = 0; n < planted; ++n) {
      EXPECT_EQ(read_bytes(stem + std::to_string(n) + ".tmp"), "stale") << n;
    }
    EXPECT_EQ(entry_count(), 1 + static_cast<std::ptrdiff_t>(planted));
  }
}

// What saves killed before their rename left beside the target is removed
// by the next save: only names of the temporary form, and only files no
// running save holds (a save holds its temporary file open without
// sharing). Files of another owner are kept too; Wine gives a file of
// another Unix user another owner, which the black-box suite plants.
TEST(SaveStepsWin32, NextSaveRemovesWhatKilledSavesLeft) {
  const struct {
    const char* name;
    bool held;
    bool kept;
  } cases[] = {
      {"target.0123456789abcdef.tmp", false, false}, {"target.fedcba9876543210.tmp", true, true},
      {"target.0123456789abcdeg.tmp", false, true},  {"target.0123456789abcdef", false, true},
      {"target.0123456789abcde.tmp", false, true},   {"other.0123456789abcdef.tmp", false, true},
  };
  ScratchDir dir;
  write_bytes("target", "old");
  std::vector<HANDLE> holders;
  for (const auto& c : cases) {
    write_bytes(c.name, "stale");
    if (c.held) {
      holders.push_back(CreateFileA(c.name, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_NE(holders.back(), INVALID_HANDLE_VALUE);
    }
  }

  EXPECT_TRUE(Filename("target").write_replacing("new"));

  for (HANDLE holder : holders) CloseHandle(holder);
  EXPECT_EQ(read_bytes("target"), "new");
  for (const auto& c : cases) {
    EXPECT_EQ(GetFileAttributesA(c.name) != INVALID_FILE_ATTRIBUTES, c.kept) << c.name;
  }
}

// From the first step on, the target's directory is held without shared
// deletion: nobody renames it away, or puts a link in its place, until the
// save is over; then it is free again.
TEST(SaveStepsWin32, DirectoryIsHeldForTheWholeSave) {
  ScratchDir dir;
  make_dirs("cfg");
  write_bytes("cfg\\target", "old");
  {
    const std::unique_ptr<SaveSteps> steps = make_save_steps("cfg\\target");
    ASSERT_EQ(steps->examine(), SaveSteps::Found::kFile);
    EXPECT_FALSE(MoveFileA("cfg", "moved"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(steps->replace("new", Filename::Durability::kProcessCrash),
              SaveSteps::Replacement::kDone);
    EXPECT_FALSE(MoveFileA("cfg", "moved"));
  }
  EXPECT_EQ(read_bytes("cfg\\target"), "new");
  EXPECT_TRUE(MoveFileA("cfg", "moved"));
}

// Which errors of the replacement leave the file to be written in place,
// and which end the save: those a write in place would meet too, and those
// not known.
TEST(SaveStepsWin32, ReplacementErrorsThatLeaveAWriteInPlace) {
  using R = SaveSteps::Replacement;
  const struct {
    DWORD error;
    R way;
  } cases[] = {
      {ERROR_ACCESS_DENIED, R::kRefused},
      {ERROR_SHARING_VIOLATION, R::kRefused},
      {ERROR_FILENAME_EXCED_RANGE, R::kRefused},
      {ERROR_FILE_EXISTS, R::kRefused},
      {ERROR_ALREADY_EXISTS, R::kRefused},
      {ERROR_DISK_FULL, R::kRefused},
      {ERROR_HANDLE_DISK_FULL, R::kRefused},
      {1295 /* ERROR_DISK_QUOTA_EXCEEDED */, R::kRefused},
      {ERROR_NOT_ENOUGH_QUOTA, R::kRefused},
      {ERROR_TOO_MANY_OPEN_FILES, R::kRefused},
      {ERROR_INVALID_OWNER, R::kRefused},
      {ERROR_INVALID_PRIMARY_GROUP, R::kRefused},
      {ERROR_PRIVILEGE_NOT_HELD, R::kRefused},
      {ERROR_NONE_MAPPED, R::kRefused},
      {ERROR_NOT_SUPPORTED, R::kRefused},
      {ERROR_PATH_NOT_FOUND, R::kRefused},
      {ERROR_WRITE_FAULT, R::kFailed},
      {ERROR_READ_FAULT, R::kFailed},
      {ERROR_GEN_FAILURE, R::kFailed},
      {ERROR_CRC, R::kFailed},
      {ERROR_IO_DEVICE, R::kFailed},
      {ERROR_FILE_TOO_LARGE, R::kFailed},
      {ERROR_NOACCESS, R::kFailed},
      {ERROR_SUCCESS, R::kFailed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replacement_after_error(c.error), c.way) << c.error;
  }
}

}  // namespace
