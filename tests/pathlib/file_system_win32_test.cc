// Filename's file operations against the Windows file system: what a
// replacement does with the target's attributes and when the target cannot
// be replaced.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "pathlib/filename.h"
#include "support/scratch_dir.h"

namespace {

std::ptrdiff_t entry_count() {
  return std::distance(std::filesystem::directory_iterator("."),
                       std::filesystem::directory_iterator());
}

TEST(FileSystemWin32, JoinsAsWindowsReadsThePath) {
  struct Case {
    const char* directory;
    const char* joined;
  } cases[] = {
      {"C:\\cfg", "C:\\cfg/useropt"},
      {"Y:", "Y:/useropt"},
      {"cfg", "cfg/useropt"},
      {"\\\\server\\share", "\\\\server\\share/useropt"},
      // After this prefix "/" is a plain character of the name.
      {"\\\\?\\Z:\\cfg", "\\\\?\\Z:\\cfg\\useropt"},
      // Doubled, the separator would make a network path.
      {"\\", "\\useropt"},
      {"/", "/useropt"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_path(c.directory, "useropt"), c.joined) << c.directory;
}

TEST(FileSystemWin32, ReadOnlyTargetIsLeftAlone) {
  ScratchDir dir;
  write_bytes("target", "old");
  ASSERT_TRUE(SetFileAttributesA("target", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(Filename("target").write_replacing("new"));
  SetFileAttributesA("target", FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(read_bytes("target"), "old");
  EXPECT_EQ(entry_count(), 1);
}

TEST(FileSystemWin32, ReplacementKeepsTheTargetsAttributes) {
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

TEST(FileSystemWin32, ReplacementKeepsTheTargetsSecurityAndCreationTime) {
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

TEST(FileSystemWin32, FileAnotherProcessWritesIsStillRead) {
  ScratchDir dir;
  write_bytes("useropt", "contents");
  // As a scanner or a second start of the client may hold it.
  const HANDLE writer =
      CreateFileA("useropt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  InputFile in;
  ASSERT_TRUE(Filename::binary_filename("useropt").open_read(in));
  std::string read;
  std::getline(in, read);
  EXPECT_EQ(read, "contents");
  CloseHandle(writer);
}

TEST(FileSystemWin32, TargetInUseIsWrittenInPlaceWhereItsHolderAllows) {
  struct Case {
    const char* holder;
    DWORD sharing;
    bool saved;
  } cases[] = {
      // An editor holding the file without sharing: nothing can be written.
      {"no sharing", 0, false},
      // A scanner reading it: it cannot be replaced, but it can be written.
      {"read and write shared", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    ScratchDir dir;
    write_bytes("target", "old contents");
    const HANDLE held = CreateFileA("target", GENERIC_READ, c.sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Filename("target").write_replacing("new"), c.saved);
    CloseHandle(held);
    EXPECT_EQ(read_bytes("target"), c.saved ? "new" : "old contents");
    EXPECT_EQ(entry_count(), 1);
  }
}

TEST(FileSystemWin32, FileWithMoreThanOneNameIsWrittenInPlace) {
  ScratchDir dir;
  write_bytes("target", "old contents");
  // Wine makes a hard link of the host's file system.
  ASSERT_TRUE(CreateHardLinkA("second name", "target", nullptr));
  EXPECT_TRUE(Filename("target").write_replacing("new"));
  EXPECT_EQ(read_bytes("target"), "new");
  EXPECT_EQ(read_bytes("second name"), "new");
  EXPECT_EQ(entry_count(), 2);
}

TEST(FileSystemWin32, PipesAndDevicesAreNoFiles) {
  const char kPipe[] = "\\\\.\\pipe\\prefgen-file-system-test";
  const HANDLE pipe = CreateNamedPipeA(kPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 64,
                                       64, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // Read, the pipe would wait for its server to write.
  InputFile from_pipe;
  EXPECT_FALSE(Filename::binary_filename(kPipe).open_read(from_pipe));
  EXPECT_FALSE(Filename(kPipe).write_replacing("x"));
  CloseHandle(pipe);
  InputFile from_device;
  EXPECT_FALSE(Filename::binary_filename("NUL").open_read(from_device));
}

}  // namespace
