/*
 * Tests Filename against a scratch directory: changing extensions, spotting absolute Windows
 * paths, which names exist and open, reading whole files into a ByteBuffer, writing and replacing
 * files, and how DSearchPath splits a search path and finds a file along it. The entry counts of
 * "." show that the tests use names relative to the scratch directory.
 */
#include "pathlib/filename.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "pathlib/dsearch_path.h"
#include "support/scratch_files.h"

namespace {

// set_extension replaces only what follows the last dot of the final name, or appends one where
// that name has none. A dot in a directory name or a leading dot starts no extension, so
// "d\\a.b.c" becomes "d\\a.b.sig" and ".hidden" becomes ".hidden.sig".
TEST(Filename, SetExtension) {
  struct Case {
    const char* name;
    const char* result;
  } cases[] = {
      {"xrc", "xrc.sig"},
      {"a.txt", "a.sig"},
      {"dir.d/xrc", "dir.d/xrc.sig"},
      {".hidden", ".hidden.sig"},
      {"d\\a.b.c", "d\\a.b.sig"},
      // A dot in a directory's name, after either separator, is no extension.
      {"C:\\a.b\\xrc", "C:\\a.b\\xrc.sig"},
      {"C:/a.b/.hidden", "C:/a.b/.hidden.sig"},
  };
  for (const Case& c : cases) {
    Filename name = Filename::binary_filename(c.name);
    name.set_extension("sig");
    EXPECT_EQ(name.get_fullpath(), c.result);
    // The binary mark given by binary_filename survives the change of extension.
    EXPECT_TRUE(name.is_binary());
  }
}

// Absolute needs a drive letter followed by a separator, or two leading separators, as for shares
// and the "\\\\?\\" and "\\\\.\\" prefixes. "C:cache" and "\\cache" stay relative to a drive's
// current directory or to the current drive, and "1:" is no drive letter.
TEST(Filename, AbsoluteWindowsPaths) {
  for (const char* path : {"C:\\cache", "z:/cache", "C:\\", "\\\\server\\share", "//server/share",
                           "\\\\?\\C:\\cache", "\\\\.\\C:\\cache"}) {
    EXPECT_TRUE(is_absolute_windows_path(path)) << path;
  }
  for (const char* path : {"", "C:", "C:cache", "\\cache", "/cache", "cache", "..\\cache",
                           "%WINDIR%\\cache", "1:\\cache"}) {
    EXPECT_FALSE(is_absolute_windows_path(path)) << path;
  }
}

// exists() holds only for something that is not a directory; an absent or empty name gives false.
TEST(Filename, ExistsOnlyForNonDirectories) {
  ScratchDir dir;
  write_bytes("file", "x");
  make_dirs("folder");
  EXPECT_TRUE(Filename("file").exists());
  EXPECT_FALSE(Filename("folder").exists());
  EXPECT_FALSE(Filename("absent").exists());
  EXPECT_FALSE(Filename("").exists());
}

TEST(Filename, OpenReadDeliversEveryByteWhateverTheReadSizes) {
  ScratchDir dir;
  std::string bytes;
  // Because 13 is odd, i * 13 modulo 256 runs through all 256 byte values in the first 256 steps,
  // zero, "\n" and "\r" included.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 13);
  write_bytes("file", bytes);
  // A buffer of 7 bytes: reads smaller and larger than it, and across its
  // edges.
  InputFile in(7);
  ASSERT_TRUE(Filename::binary_filename("file").open_read(in));
  std::string read;
  // The first five reads take bytes 0 to 32, get() takes byte 33, and the read of 1000 finds only
  // the last 161 bytes. gcount() therefore bounds each append.
  for (std::size_t size : {1, 3, 7, 20, 2, 100, 5, 1000}) {
    std::string piece(size, '\0');
    in.read(&piece[0], static_cast<std::streamsize>(size));
    read.append(piece, 0, static_cast<std::size_t>(in.gcount()));
    if (size == 2) read += static_cast<char>(in.get());
  }
  EXPECT_EQ(read, bytes);
  EXPECT_TRUE(in.eof());

  // A failed open leaves the stream closed, and a directory is refused the same way.
  InputFile missing;
  EXPECT_FALSE(Filename("absent").open_read(missing));
  EXPECT_FALSE(missing.is_open());
  make_dirs("folder");
  EXPECT_FALSE(Filename("folder").open_read(missing));
}

TEST(ReadWholeFile, ReadsEveryByteWhateverTheSize) {
  ScratchDir dir;
  // Around the stream's 8192-byte buffer, and past it.
  for (std::size_t size : {0, 1, 1023, 1024, 1025, 4096 + 7, 8191, 8192, 8193, 3 * 8192 + 5}) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 7) % 256);
    write_bytes("f", bytes);
    const ByteBuffer content = read_whole_file(Filename::binary_filename("f"));
    EXPECT_EQ(std::string(content.data(), content.size()), bytes) << size;
    // An empty file is a successful read too: failed() stays false at size 0.
    EXPECT_FALSE(content.failed());
  }
  // A missing name and a directory both read as an empty buffer.
  EXPECT_TRUE(read_whole_file(Filename::binary_filename("absent")).empty());
  make_dirs("folder");
  EXPECT_TRUE(read_whole_file(Filename::binary_filename("folder")).empty());
}

TEST(Filename, OpenWriteEmptiesTheFileAndNeverAppends) {
  ScratchDir dir;
  write_bytes("f", "old contents, longer than the new");
  {
    std::ofstream out;
    ASSERT_TRUE(Filename::binary_filename("f").open_write(out, true));
    out << "new\nlines\r\n";
  }
  // The binary mark keeps line ends as written.
  EXPECT_EQ(read_bytes("f"), "new\nlines\r\n");
  std::ofstream out;
  // Called with false, open_write fails on this existing file and leaves its contents as they
  // were.
  EXPECT_FALSE(Filename::binary_filename("f").open_write(out, false));
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(read_bytes("f"), "new\nlines\r\n");
}

TEST(Filename, WriteReplacingSwapsContentsWhole) {
  ScratchDir dir;
  write_bytes("target", "old contents");
  for (Filename::Durability durability :
       {Filename::Durability::kSystemCrash, Filename::Durability::kProcessCrash}) {
    // The explicit length 8 keeps the NUL inside the string. Both durability levels must store
    // every byte untranslated.
    EXPECT_TRUE(Filename("target").write_replacing(std::string("new\0\r\n\x1a.", 8), durability));
    EXPECT_EQ(read_bytes("target"), std::string("new\0\r\n\x1a.", 8));
  }
  EXPECT_TRUE(Filename("created").write_replacing("fresh"));
  EXPECT_EQ(read_bytes("created"), "fresh");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                          std::filesystem::directory_iterator()),
            2);  // no temporary file is left behind
}

// Each refusal leaves no temporary file behind, and the directory survives: "." still holds that
// single entry.
TEST(Filename, WriteReplacingRefusesWhatCannotBeWritten) {
  ScratchDir dir;
  make_dirs("folder");
  EXPECT_FALSE(Filename("folder").write_replacing("x"));
  EXPECT_TRUE(std::filesystem::is_directory("folder"));
  EXPECT_FALSE(Filename("missing/target").write_replacing("x"));
  EXPECT_FALSE(Filename("").write_replacing("x"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                          std::filesystem::directory_iterator()),
            1);
}

// Spaces, a tab, ';' and a newline all split here, and runs of them give no empty entries. "/c//"
// loses its trailing separators to become "/c", while a lone "/" stays the root.
TEST(DSearchPath, SplitsAtDefaultDelimitersAndDropsTrailingSeparators) {
  const DSearchPath path(" /a  b/\t/c//;d\n/ ");
  std::vector<std::string> directories;
  for (std::size_t i = 0; i < path.get_num_directories(); ++i) {
    directories.push_back(path.get_directory(i));
  }
  EXPECT_EQ(directories, (std::vector<std::string>{"/a", "b", "/c", "d", "/"}));
  EXPECT_EQ(DSearchPath("").get_num_directories(), 0u);
  // An index past the end gives an empty string.
  EXPECT_EQ(DSearchPath("").get_directory(0), "");
  // An explicit delimiter string replaces the defaults.
  EXPECT_EQ(DSearchPath("a:b", ":").get_directory(1), "b");
}

TEST(DSearchPath, FindsFilesInPathOrder) {
  ScratchDir dir;
  for (const char* folder : {"one", "two", "three"}) make_dirs(folder);
  write_bytes("three/useropt", "3");
  write_bytes("one/useropt", "1");
  make_dirs("two/useropt");  // a directory of that name is no file
  DSearchPath::Results results;
  // The count comes back in search order, not in the order the files were written. "missing" and
  // the directory named useropt are skipped.
  EXPECT_EQ(DSearchPath("three two one missing").find_all_files(Filename("useropt"), results), 2u);
  ASSERT_EQ(results.get_num_files(), 2u);
  EXPECT_EQ(results.get_file(0).get_fullpath(), "three/useropt");
  EXPECT_EQ(results.get_file(1).get_fullpath(), "one/useropt");
}

}  // namespace
