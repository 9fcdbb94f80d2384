// The scan by characters with the code pages named, so that the cases hold
// whatever code page Wine runs the tests in.
#include "pathlib/path_characters.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Windows' code pages: Japanese, Simplified and Traditional Chinese,
// Western European, which has no two-byte characters, and UTF-8, the one the
// programs declare, in which no byte of a longer character is below 0x80.
const unsigned kJapanese = 932;
const unsigned kSimplifiedChinese = 936;
const unsigned kTraditionalChinese = 950;
const unsigned kWestern = 1252;
const unsigned kUtf8 = 65001;

TEST(PathCharacters, SeparatorsAreWholeCharacters) {
  const std::size_t none = std::string::npos;
  struct Case {
    unsigned code_page;
    std::string path;
    std::size_t last_separator;
    std::size_t length_without_trailing;
  } cases[] = {
      // 機能: 8B 40 94 5C; its 5C is no separator.
      {kJapanese, "C:\\cfg\\\x8b\x40\x94\x5c", 6, 11},
      {kJapanese, "C:\\cfg\\\x94\x5c\\", 9, 9},
      {kJapanese, "\x94\x5c\\\\", 3, 2},
      // 表 in the middle of a name.
      {kJapanese,
       "a\x95\x5c"
       "b",
       none, 4},
      {kJapanese, "\x83\x5c\x83\x5c", none, 4},
      // A lead byte at the end stands for itself.
      {kJapanese, "a\\\x94", 1, 3},
      {kJapanese, "a/", 1, 1},
      {kJapanese, "", none, 0},
      // 乗: 81 5C; 功: A5 5C.
      {kSimplifiedChinese, "d:\\\x81\x5c", 2, 5},
      {kTraditionalChinese, "d:\\\xa5\x5c\\\\", 6, 5},
      // The same bytes in a code page without two-byte characters.
      {kWestern, "d:\\\xa5\x5c", 4, 4},
      {kWestern, "C:\\cfg\\\x8b\x40\x94\x5c", 10, 10},
      // The same bytes again, which UTF-8 reads one by one (8B and 94 are
      // no first bytes there).
      {kUtf8, "C:\\cfg\\\x8b\x40\x94\x5c", 10, 10},
      {kUtf8, "d:\\\x81\x5c", 4, 4},
      // Пу\ (D0 9F D1 83 5C): every byte of a longer character is 0x80 or
      // more, so a separator is always one of its own.
      {kUtf8, "C:\\\xd0\x9f\xd1\x83\\", 7, 7},
      // 🎮 (F0 9F 8E AE), four bytes, in the middle and at the end.
      {kUtf8, "a\xf0\x9f\x8e\xae/b", 5, 7},
      {kUtf8, "a\\\xf0\x9f\x8e\xae", 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code_page << " " << testing::PrintToString(c.path));
    EXPECT_EQ(last_path_separator(c.path, c.code_page), c.last_separator);
    EXPECT_EQ(length_without_trailing_separators(c.path, c.code_page), c.length_without_trailing);
    EXPECT_EQ(ends_with_path_separator(c.path, c.code_page),
              c.length_without_trailing < c.path.size());
  }
}

TEST(PathCharacters, CaseIsFoldedInSingleByteCharactersOnly) {
  struct Case {
    unsigned code_page;
    std::string a;
    std::string b;
    bool equal;
  } cases[] = {
      {kJapanese, "Z:\\CACHE\\\x83\x41", "z:\\cache\\\x83\x41", true},
      // ァ (83 41) and ッ (83 61) are two characters.
      {kJapanese, "Z:\\\x83\x41", "Z:\\\x83\x61", false},
      {kWestern, "Z:\\\x83\x41", "Z:\\\x83\x61", true},
      {kJapanese, "Z:\\a", "Z:\\ab", false},
      // UTF-8 folds the ASCII letters only: Д (D0 94) and д (D0 B4) stay two.
      {kUtf8, "Z:\\CACHE\\\xd0\x94", "z:\\cache\\\xd0\x94", true},
      {kUtf8, "Z:\\\xd0\x94", "Z:\\\xd0\xb4", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equal_paths_nocase(c.a, c.b, c.code_page), c.equal)
        << c.code_page << " " << testing::PrintToString(c.a);
  }
  // A final path below a directory, and one whose directory only looks so
  // to bytes folded one by one.
  EXPECT_TRUE(
      starts_with_path_nocase("z:\\cache\\\x83\x41\\f", "Z:\\CACHE\\\x83\x41\\", kJapanese));
  EXPECT_FALSE(starts_with_path_nocase("Z:\\\x83\x61\\f", "Z:\\\x83\x41\\", kJapanese));
  EXPECT_TRUE(starts_with_path_nocase("Z:\\\x83\x61\\f", "Z:\\\x83\x41\\", kWestern));
  EXPECT_FALSE(starts_with_path_nocase("Z:\\", "Z:\\a", kJapanese));
}

}  // namespace
