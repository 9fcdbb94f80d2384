/*
 * Tests a REGEDIT4 text model: parse_regedit splits text into sections of lines, find_section
 * looks one up, and format_regedit writes it back. Each line keeps its data after the '=' as
 * written, with the name unescaped separately, so formatting a parsed file and parsing it again
 * gives the same text. Only hex data may run on past a line ending, and the string quoting helpers
 * must round-trip any bytes.
 */
#include "platform/regedit_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RegeditFile, ReadsAndWritesBackWithoutLoss) {
  const std::string text =
      "REGEDIT4\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n"
      "\"Name\"=dword:0000000a\r\n"
      "; a comment\r\n"
      "@=\"default\"\r\n"
      "\"Bin\"=hex:01,02,\\\r\n"
      "  03\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\B]\r\n"
      "\"Quote \\\" and \\\\\"=\"C:\\\\dir \\\"x\\\"\"\r\n";
  RegeditFile file;
  ASSERT_TRUE(parse_regedit(text, file));
  // The lowercase path finds the section written in capitals, so section lookup ignores case.
  RegeditFile::Section* a = file.find_section("hkey_local_machine\\software\\a");
  ASSERT_NE(a, nullptr);
  // Four lines are kept: the two values, the comment and the continued hex value. The blank line
  // before the next key is not one of them.
  ASSERT_EQ(a->lines.size(), 4u);
  EXPECT_TRUE(a->lines[0].is_value);
  EXPECT_EQ(a->lines[0].text, "dword:0000000a");
  EXPECT_FALSE(a->lines[1].is_value);
  EXPECT_TRUE(a->lines[2].is_value);
  EXPECT_EQ(a->lines[2].name, "");
  // The continuation stays in the text with its backslash and indentation, and the CR of its line
  // ending is dropped.
  EXPECT_EQ(a->lines[3].text, "hex:01,02,\\\n  03");
  RegeditFile::Section* b = file.find_section("HKEY_LOCAL_MACHINE\\SOFTWARE\\B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->lines[0].name, "Quote \" and \\");

  RegeditFile again;
  ASSERT_TRUE(parse_regedit(format_regedit(file), again));
  EXPECT_EQ(format_regedit(again), format_regedit(file));
  // Value text keeps the quotes and escapes it had in the input.
  EXPECT_EQ(again.find_section("HKEY_LOCAL_MACHINE\\SOFTWARE\\B")->lines[0].text,
            "\"C:\\\\dir \\\"x\\\"\"");
}

TEST(RegeditFile, RejectsOtherFormats) {
  RegeditFile file;
  // The header must be exactly "REGEDIT4", so a lowercase header is also refused.
  for (const char* text : {"", "Windows Registry Editor Version 5.00\n", "regedit4\n", "garbage"}) {
    EXPECT_FALSE(parse_regedit(text, file)) << text;
  }
  // A failed parse leaves no sections, not even an unnamed one.
  EXPECT_EQ(file.find_section(""), nullptr);
}

TEST(RegeditFile, QuotedStringsRoundTrip) {
  for (const std::string& text :
       {std::string("plain"), std::string("a\\b\"c"), std::string("line\nend\r"),
        std::string("nul\0inside", 10), std::string("")}) {
    // Quoting must remove newlines, and a NUL inside the text must survive the round trip.
    const std::string quoted = quote_regedit_string(text);
    EXPECT_EQ(quoted.find('\n'), std::string::npos);
    std::size_t pos = 0;
    std::string back;
    ASSERT_TRUE(unquote_regedit_string(quoted + "=rest", pos, back));
    EXPECT_EQ(back, text);
    // pos ends just past the closing quote, leaving "=rest" unread.
    EXPECT_EQ(pos, quoted.size());
  }
  std::size_t pos = 0;
  std::string back;
  EXPECT_FALSE(unquote_regedit_string("\"unterminated", pos, back));
  EXPECT_FALSE(unquote_regedit_string("\"ends in escape\\", pos, back));
}

}  // namespace

namespace {

// Texts whose line structure is easy to lose when written back.
TEST(RegeditFile, WritesBackTrickyLinesUnchanged) {
  // A comment ending in a backslash, hex continuing before another value, a stray CR, an empty
  // key, and text before any key.
  const char* texts[] = {
      "REGEDIT4\n\n[K]\n; ends in a backslash \\\n\n\"after\"=\"blank\"\n",
      "REGEDIT4\n\n[K]\n\"a\"=hex:01,\\\n  02\n\"b\"=dword:00000001\n",
      "REGEDIT4\r\n\r\n[K]\r\n\"cr\"=\"x\"\r\r\n",
      "REGEDIT4\n\n[K]\n[]\n\"v\"=\"w\"\n",
      "REGEDIT4\n\nbefore any key \\\n\n[K]\n",
  };
  for (const char* text : texts) {
    RegeditFile file;
    ASSERT_TRUE(parse_regedit(text, file)) << text;
    const std::string written = format_regedit(file);
    RegeditFile again;
    ASSERT_TRUE(parse_regedit(written, again));
    EXPECT_EQ(format_regedit(again), written) << text;
    ASSERT_NE(again.find_section("K"), nullptr) << text;
    // Both parses must split key K into the same number of lines.
    EXPECT_EQ(again.find_section("K")->lines.size(), file.find_section("K")->lines.size()) << text;
  }
}

}  // namespace

namespace {

// Only hex data runs on past a line's end; every other line ending in a
// backslash ends there, so the line after it keeps its own meaning.
TEST(RegeditFile, OnlyHexDataContinuesOnTheNextLine) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<std::string> lines_of_k;
  } cases[] = {
      {"comment", "REGEDIT4\n\n; path C:\\\n[K]\n\"v\"=dword:00000001\n", {"dword:00000001"}},
      {"indented comment", "REGEDIT4\n\n[K]\n  ; x\\\n\"v\"=\"w\"\n", {"  ; x\\", "\"w\""}},
      {"unparsed line", "REGEDIT4\n\n[K]\nnot a value \\\n[L]\n", {"not a value \\"}},
      {"hex", "REGEDIT4\n\n[K]\n\"h\"=hex:01,\\\n[L]\n", {"hex:01,\\\n[L]"}},
      {"typed hex", "REGEDIT4\n\n[K]\n@=HEX(7):41,\\\n  00\n", {"HEX(7):41,\\\n  00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegeditFile file;
    ASSERT_TRUE(parse_regedit(c.text, file));
    const RegeditFile::Section* k = file.find_section("K");
    ASSERT_NE(k, nullptr);
    std::vector<std::string> lines;
    for (const RegeditFile::Line& line : k->lines) lines.push_back(line.text);
    EXPECT_EQ(lines, c.lines_of_k);
  }
}

}  // namespace
