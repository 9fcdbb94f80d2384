#include "pathlib/ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(CompareNocase, FoldsAsciiLettersAndOrdersByLength) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"stdout", "STDOUT", 0},
      {"DX9", "dx9", 0},
      {"", "", 0},
      {"std", "stdout", -1},
      {"stdout2", "stdout", 1},
      {"a", "B", -1},
      {"b", "A", 1},
      {"_", "a", 1},        // '_' (0x5F) sorts after 'A' (0x41) once folded
      {"\xE9", "\xC9", 1},  // only a to z fold
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_nocase(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

// Only a to z and A to Z fold: the bytes beside them ('@', '[', '`', '{')
// and those above 0x7F stay as they are.
TEST(AsciiFolding, FoldsTheLettersAlone) {
  EXPECT_EQ(ascii_upper(std::string("@AZ[`az{\xE9\xC9 0_")), "@AZ[`AZ{\xE9\xC9 0_");
  const std::string all = "@AZ[`az{\xE9\xC9";
  std::string lowered;
  for (char c : all) lowered += ascii_lower(c);
  EXPECT_EQ(lowered, "@az[`az{\xE9\xC9");
}

TEST(AsciiFolding, EqualityAndPrefixes) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
    bool starts;  // a starts with b
  } cases[] = {
      {"HKEY_Local_Machine", "hkey_local_machine", true, true},
      {"", "", true, true},
      {"hex(7):41", "HEX", false, true},
      {"he", "HEX", false, false},
      {"dword:1", "Dword:", false, true},
      {"a[", "A{", false, false},
      {"\xE9", "\xC9", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equal_nocase(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(starts_with_nocase(c.a, c.b), c.starts) << c.a << " vs " << c.b;
  }
}

}  // namespace
