// What the save's steps keep of a POSIX file's permissions, and what a
// new file gets.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "pathlib/filename.h"
#include "support/scratch_files.h"

namespace {

mode_t permissions(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(SaveStepsPosix, ReplacementKeepsTheTargetsPermissions) {
  ScratchDir dir;
  write_bytes("target", "old contents");
  chmod("target", 0604);
  ASSERT_TRUE(Filename("target").write_replacing("new"));
  EXPECT_EQ(permissions("target"), 0604u);
}

TEST(SaveStepsPosix, NewFileGetsWhatTheUmaskAllows) {
  ScratchDir dir;
  const mode_t previous = umask(027);
  const bool written = Filename("created").write_replacing("new");
  umask(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(permissions("created"), 0640u);
}

}  // namespace
