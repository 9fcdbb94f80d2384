// Filename's opening, reading and joining against the Windows file
// system: what is read, what is no file, and how paths are joined. The
// save's steps are in save_steps_win32_test.cc.
#include <windows.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "pathlib/filename.h"
#include "support/scratch_files.h"

namespace {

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

TEST(FileSystemWin32, FileOthersHoldIsStillRead) {
  struct Case {
    const char* holder;
    DWORD access;
    DWORD sharing;
  } cases[] = {
      // As a scanner or a second start of the client may hold it.
      {"writer", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
      // Shares reading alone: the reader must ask for nothing more.
      {"reader", GENERIC_READ, FILE_SHARE_READ},
      // About to delete or rename it.
      {"deleter", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
      // None: the file is renamed while it is being read, as a save
      // elsewhere replaces it.
      {"none, renamed meanwhile", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    ScratchDir dir;
    write_bytes("useropt", "contents");
    const HANDLE holder = c.access ? CreateFileA("useropt", c.access, c.sharing, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                   : nullptr;
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    InputFile in;
    ASSERT_TRUE(Filename::binary_filename("useropt").open_read(in));
    if (!holder) {
      EXPECT_TRUE(MoveFileExA("useropt", "aside", 0)) << GetLastError();
    }
    std::string read;
    std::getline(in, read);
    EXPECT_EQ(read, "contents");
    if (holder) CloseHandle(holder);
  }
}

TEST(FileSystemWin32, DirectoryWithOtherAttributesIsNoFile) {
  ScratchDir dir;
  for (const DWORD attributes : {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
    SCOPED_TRACE(attributes);
    make_dirs("folder");
    ASSERT_TRUE(SetFileAttributesA("folder", attributes));
    ASSERT_EQ(GetFileAttributesA("folder") & attributes, attributes);
    EXPECT_FALSE(Filename("folder").exists());
    SetFileAttributesA("folder", FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(FileSystemWin32, PipesAndDevicesAreNoFiles) {
  const char kPipe[] = "\\\\.\\pipe\\prefgen-file-system-test";
  const HANDLE pipe = CreateNamedPipeA(kPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 64,
                                       64, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // Read, the pipe would wait for its server to write.
  InputFile from_pipe;
  EXPECT_FALSE(Filename::binary_filename(kPipe).open_read(from_pipe));
  // The refused reader let go of the pipe: its server sees it broken.
  DWORD waiting = 0;
  EXPECT_FALSE(PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr));
  EXPECT_FALSE(Filename(kPipe).write_replacing("x"));
  CloseHandle(pipe);
  InputFile from_device;
  EXPECT_FALSE(Filename::binary_filename("NUL").open_read(from_device));

  // A pipe name of 254 characters, within MAX_PATH, while a temporary name
  // beside it is not: the replacement is refused and the in-place write
  // opens the pipe itself.
  const std::string long_pipe = "\\\\.\\pipe\\" + std::string(245, 'p');
  const HANDLE server = CreateNamedPipeA(long_pipe.c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 4, 64, 64, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Filename(long_pipe).write_replacing("x"));
  // Whatever became of the connection, nothing was written into it.
  DWORD arrived = 0;
  PeekNamedPipe(server, nullptr, 0, nullptr, &arrived, nullptr);
  EXPECT_EQ(arrived, 0u);
  CloseHandle(server);
}

// ReadFile takes a 32-bit count: a read of 4 GiB asked for as one count
// would ask for none and end the file.
TEST(FileSystemWin32, ReadOfFourGibibytesAtOnce) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit process has no room for the buffer";
  ScratchDir dir;
  write_bytes("useropt", "abc");
  const std::uint64_t size = std::uint64_t{1} << 32;
  // Committed but never touched, so it costs no memory.
  char* buffer = static_cast<char*>(
      VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(buffer, nullptr);
  InputFile in;
  ASSERT_TRUE(Filename::binary_filename("useropt").open_read(in));
  in.read(buffer, static_cast<std::streamsize>(size));
  EXPECT_EQ(in.gcount(), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  in.close();
  VirtualFree(buffer, 0, MEM_RELEASE);
}

}  // namespace
