// What Filename::write_replacing keeps of a POSIX file's permissions, and
// which POSIX files Filename opens at all.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pathlib/filename.h"
#include "support/scratch_dir.h"

namespace {

mode_t permissions(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(FileSystemPosix, ReplacementKeepsTheTargetsPermissions) {
  ScratchDir dir;
  write_bytes("target", "old contents");
  chmod("target", 0604);
  ASSERT_TRUE(Filename("target").write_replacing("new"));
  EXPECT_EQ(permissions("target"), 0604u);
}

TEST(FileSystemPosix, NewFileGetsWhatTheUmaskAllows) {
  ScratchDir dir;
  const mode_t previous = umask(027);
  const bool written = Filename("created").write_replacing("new");
  umask(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(permissions("created"), 0640u);
}

TEST(FileSystemPosix, OnlyRegularFilesOpenAndNoneIsReplaced) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", "device"), 0);
  for (const char* name : {"fifo", "device"}) {
    InputFile in;
    // Would wait for a writer, or read without end, if it opened.
    EXPECT_FALSE(Filename(name).open_read(in)) << name;
    EXPECT_TRUE(Filename(name).exists()) << name;
    EXPECT_FALSE(Filename(name).write_replacing("x")) << name;
  }
  struct stat info;
  ASSERT_EQ(lstat("fifo", &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
