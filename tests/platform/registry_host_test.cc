/*
 * Tests HostRegistry, which keeps HKEY_LOCAL_MACHINE keys and their values in a REGEDIT4 file at a
 * given path. A key opens only when the file parses and has that key's section, and a failed open
 * leaves the file as it was. Values set through a write-opened key are in the file once the key is
 * closed. query_value returns typed data in the byte layout the system registry uses.
 */
#include "platform/registry_host.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scratch_files.h"

namespace {

// The key path below HKEY_LOCAL_MACHINE without the root, as callers pass it.
const char kKey[] = "SOFTWARE\\Corvane\\Corvane Online\\Zindara";

class HostRegistryTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("registry.reg"); }
  ScratchDir dir_;
  // Declared after dir_, so dir_ already exists when this initializer asks it for the file path.
  HostRegistry registry_{dir_.file("registry.reg")};
};

TEST_F(HostRegistryTest, OpenFailsWithoutTheKey) {
  RegistryKey key;
  struct Case {
    const char* label;
    const char* contents;  // null: no file
  } cases[] = {
      {"no file", nullptr},
      {"empty file", ""},
      {"not a registry file", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Corvane Online\\Zindara]\n"},
      {"other key", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n"},
      {"other root",
       "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Corvane Online\\Zindara]\n"},
  };
  for (const Case& c : cases) {
    // The file is left byte-for-byte as written, and it reads as empty when no file was written.
    if (c.contents) write_bytes(path(), c.contents);
    EXPECT_FALSE(registry_.open_local_machine_key(kKey, RegistryAccess::kWrite, &key)) << c.label;
    EXPECT_EQ(read_bytes(path()), c.contents ? c.contents : "") << c.label;
  }
  // A directory at the path also makes the open fail.
  make_dirs(path() + ".d");
  HostRegistry directory(path() + ".d");
  EXPECT_FALSE(directory.open_local_machine_key(kKey, RegistryAccess::kWrite, &key));
}

// The key's section and the existing value name both match regardless of case, and "gfxapiused"
// keeps its spelling while its data is replaced. New values go at the section's end in call order,
// and the string is cut to its 8-byte count, giving "1024x768". Quotes and backslashes are
// escaped.
TEST_F(HostRegistryTest, WritesValuesKeepingEverythingElse) {
  write_bytes(path(),
              "REGEDIT4\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"Keep\"=\"me\"\n\n"
              "[hkey_local_machine\\software\\corvane\\corvane online\\zindara]\n"
              "\"gfxapiused\"=dword:00000005\n\"OGLVendor\"=\"old vendor\"\n");
  RegistryKey key;
  ASSERT_TRUE(registry_.open_local_machine_key(kKey, RegistryAccess::kWrite, &key));
  registry_.set_dword_value(key, "UsingWindowedMode", 1);
  registry_.set_string_value(key, "LastScreenSize", "1024x768 and more", 8);
  registry_.set_dword_value(key, "GfxApiUsed", 0xA);
  registry_.set_string_value(key, "Quoted", "a\"b\\c", 5);
  registry_.close_key(key);
  EXPECT_EQ(read_bytes(path()),
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"Keep\"=\"me\"\n\n"
            "[hkey_local_machine\\software\\corvane\\corvane online\\zindara]\n"
            "\"gfxapiused\"=dword:0000000a\n\"OGLVendor\"=\"old vendor\"\n"
            "\"UsingWindowedMode\"=dword:00000001\n\"LastScreenSize\"=\"1024x768\"\n"
            "\"Quoted\"=\"a\\\"b\\\\c\"\n\n");
}

TEST_F(HostRegistryTest, ReadOnlyKeyIsNotWritten) {
  const std::string contents = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n";
  write_bytes(path(), contents);
  RegistryKey key;
  // "a" opens [HKEY_LOCAL_MACHINE\A], and with read access the later write leaves the file
  // unchanged.
  ASSERT_TRUE(registry_.open_local_machine_key("a", RegistryAccess::kRead, &key));
  registry_.set_dword_value(key, "X", 1);
  EXPECT_EQ(read_bytes(path()), contents);
}

// A string comes back with a NUL added, so "C:\cache" needs 9 bytes and fails with 8.
// dword:01020304 comes back as bytes 04 03 02 01, and hex(2) and hex(7) give their types with
// continuation lines joined. Malformed data, a bad or empty type, and an absent name all fail.
TEST_F(HostRegistryTest, QueryGivesTypeAndDataAsTheSystemWould) {
  write_bytes(path(),
              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n"
              "\"Text\"=\"C:\\\\cache\"\n\"Number\"=dword:01020304\n\"Raw\"=hex:41,42\n"
              "\"Expand\"=hex(2):25,00\n\"Texts\"=hex(7):41,00,\\\n  00\n"
              "\"Broken\"=dword:xyz\n\"BadType\"=hex(z):00\n\"NoType\"=hex():00\n");
  RegistryKey key;
  ASSERT_TRUE(registry_.open_local_machine_key("A", RegistryAccess::kRead, &key));
  struct Case {
    const char* name;
    std::uint32_t buffer_size;
    bool ok;
    std::uint32_t type;
    std::string data;
  } cases[] = {
      {"text", 512, true, kRegistryString, std::string("C:\\cache\0", 9)},
      {"Text", 9, true, kRegistryString, std::string("C:\\cache\0", 9)},
      {"Text", 8, false, 0, ""},
      {"Number", 4, true, kRegistryDword, "\x04\x03\x02\x01"},
      {"Raw", 512, true, kRegistryBinary, "AB"},
      {"Expand", 512, true, kRegistryExpandString, std::string("%\0", 2)},
      {"Texts", 512, true, 7, std::string("A\0\0", 3)},
      {"Broken", 512, false, 0, ""},
      {"BadType", 512, false, 0, ""},
      {"NoType", 512, false, 0, ""},
      {"Absent", 512, false, 0, ""},
  };
  for (const Case& c : cases) {
    char buffer[512];
    std::uint32_t type = 0;
    std::uint32_t size = c.buffer_size;
    // size goes in as the buffer's capacity and comes back as the bytes written.
    ASSERT_EQ(registry_.query_value(key, c.name, &type, buffer, &size), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(type, c.type) << c.name;
      EXPECT_EQ(std::string(buffer, size), c.data) << c.name;
    }
  }
}

}  // namespace
