// Which POSIX files Filename opens at all (and that none of the others is
// replaced), which links it follows, that a path may be longer than one
// call takes, and how far a whole file is read. What the save keeps of a
// file is in save_steps_posix_test.cc.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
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

// Links the walk follows, in any part of a name, and where it stops: at
// the kernel's limit of 40 links in one name, and in a loop. A save goes
// where a read does, and makes nothing where a read fails.
TEST(FileSystemPosix, LinksAreFollowedUpToTheKernelsLimit) {
  ScratchDir dir;
  make_dirs("real");
  write_bytes("real/file", "held");
  ASSERT_EQ(symlink("real", "to-real"), 0);
  ASSERT_EQ(symlink(dir.file("real/file").c_str(), "absolute"), 0);
  ASSERT_EQ(symlink("real/file", "chain1"), 0);
  for (int i = 2; i <= 41; ++i) {
    const std::string to = "chain" + std::to_string(i - 1), from = "chain" + std::to_string(i);
    ASSERT_EQ(symlink(to.c_str(), from.c_str()), 0);
  }
  ASSERT_EQ(symlink("loop-b", "loop-a"), 0);
  ASSERT_EQ(symlink("loop-a", "loop-b"), 0);
  const std::pair<const char*, bool> kCases[] = {
      {"to-real/file", true}, {"absolute", true}, {"to-real/../real/file", true}, {"chain40", true},
      {"chain41", false},     {"loop-a", false},  {"loop-a/file", false},
  };
  for (const auto& [name, followed] : kCases) {
    const ByteBuffer read = read_whole_file(Filename(name));
    EXPECT_EQ(std::string(read.data(), read.size()), followed ? "held" : "") << name;
    EXPECT_EQ(Filename(name).write_replacing("held"), followed) << name;
  }
  EXPECT_EQ(read_bytes("real/file"), "held");
}

// Each name on the way fits; the whole path does not fit in one call. The
// directories are made, and removed again, one step at a time.
TEST(FileSystemPosix, PathLongerThanTheSystemTakesIsWalkedByItsNames) {
  ScratchDir dir;
  const std::string part(200, 'd');
  std::string path;
  int depth = 0;
  for (; path.size() <= PATH_MAX; ++depth) {
    ASSERT_EQ(mkdir(part.c_str(), 0755), 0);
    ASSERT_EQ(chdir(part.c_str()), 0);
    path += part + "/";
  }
  ASSERT_EQ(chdir(dir.path().c_str()), 0);

  EXPECT_TRUE(Filename(path + "useropt").write_replacing("saved"));
  {
    std::ofstream trace;
    ASSERT_TRUE(Filename(path + "readlog.txt").open_write(trace, true));
    trace << "traced";
  }
  const ByteBuffer saved = read_whole_file(Filename(path + "useropt"));
  const ByteBuffer traced = read_whole_file(Filename(path + "readlog.txt"));
  EXPECT_EQ(std::string(saved.data(), saved.size()), "saved");
  EXPECT_EQ(std::string(traced.data(), traced.size()), "traced");

  // Down to the files, then up again, removing each directory.
  for (int level = 0; level < depth; ++level) ASSERT_EQ(chdir(part.c_str()), 0);
  EXPECT_EQ(unlink("useropt") + unlink("readlog.txt"), 0);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(rmdir(part.c_str()), 0);
  }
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
