// On Linux a path is bytes: whatever code page is named, a byte of 0x5C
// after one that would lead a two-byte character in Windows' Japanese code
// page is a separator.
#include "pathlib/path_characters.h"

#include <string>

#include <gtest/gtest.h>

#include "pathlib/dsearch_path.h"

namespace {

TEST(PathCharacters, EveryByteIsACharacter) {
  const std::size_t none = std::string::npos;
  struct Case {
    std::string path;
    std::size_t last_separator;
    std::size_t length_without_trailing;
  } cases[] = {
      {"/cfg/\x8b\x40\x94\x5c", 8, 8},
      {"/cfg/\x94\x5c\\/", 8, 6},
      {"a\x95\x5c"
       "b",
       2, 4},
      {"cfg", none, 3},
      {"//", 1, 0},
      {"", none, 0},
  };
  for (const Case& c : cases) {
    for (unsigned code_page : {kAnsiCodePage, 932u}) {
      SCOPED_TRACE(testing::PrintToString(c.path));
      EXPECT_EQ(last_path_separator(c.path, code_page), c.last_separator);
      EXPECT_EQ(length_without_trailing_separators(c.path, code_page), c.length_without_trailing);
    }
  }
  EXPECT_TRUE(equal_paths_nocase("/A/\x83\x41", "/a/\x83\x61", 932));
  EXPECT_TRUE(starts_with_path_nocase("/a/\x83\x61/f", "/A/\x83\x41/", 932));
}

TEST(PathCharacters, SearchDirectoriesLoseTheirTrailingSeparators) {
  const DSearchPath path("/cfg/\x94\x5c /cfg// / //", "");
  EXPECT_EQ(path.get_directory(0), "/cfg/\x94");
  EXPECT_EQ(path.get_directory(1), "/cfg");
  EXPECT_EQ(path.get_directory(2), "/");
  EXPECT_EQ(path.get_directory(3), "/");
}

}  // namespace
