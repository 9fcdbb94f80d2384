// Which POSIX files Filename opens at all (and that none of the others is
// replaced), and how far a whole file is read. What the save keeps of a
// file is in save_steps_posix_test.cc.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pathlib/filename.h"
#include "support/scratch_files.h"

namespace {

TEST(FileSystemPosix, OnlyRegularFilesOpenAndNoneIsReplaced) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  std::vector<std::pair<const char*, mode_t>> kinds{{"fifo", S_IFIFO}};
  // A node of the zero device made in the scratch directory, never a link to
  // the machine's /dev/zero, which a broken save would replace for every
  // program. Making one takes root; a file system mounted nodev opens none.
  struct statvfs file_system;
  if (statvfs(".", &file_system) == 0 && !(file_system.f_flag & ST_NODEV) &&
      mknod("device", S_IFCHR | 0600, makedev(1, 5)) == 0) {
    kinds.emplace_back("device", S_IFCHR);
  }
  for (const auto& [name, kind] : kinds) {
    InputFile in;
    // Would wait for a writer, or read without end, if it opened.
    EXPECT_FALSE(Filename(name).open_read(in)) << name;
    EXPECT_TRUE(Filename(name).exists()) << name;
    EXPECT_FALSE(Filename(name).write_replacing("x")) << name;
    struct stat info;
    ASSERT_EQ(lstat(name, &info), 0) << name;
    EXPECT_EQ(info.st_mode & S_IFMT, kind) << name;
  }
  if (kinds.size() == 1) GTEST_SKIP() << "no device node could be made here (needs root)";
}

// The kernel's own files say they hold nothing until they are read.
TEST(FileSystemPosix, WholeFileIsReadPastItsStatedSize) {
  std::ifstream stream("/proc/self/cmdline", std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(stream)),
                             std::istreambuf_iterator<char>());
  ASSERT_FALSE(expected.empty());
  const ByteBuffer content = read_whole_file(Filename::binary_filename("/proc/self/cmdline"));
  EXPECT_EQ(std::string(content.data(), content.size()), expected);
}

}  // namespace
