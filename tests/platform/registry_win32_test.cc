// The registry layer against the machine's registry, in a key of the test's
// own below HKEY_LOCAL_MACHINE\Software that each test creates, in the 32-bit
// and in the 64-bit view, and removes.
#include <windows.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"

namespace {

const char kTestKey[] = "Software\\PrefgenUnitTest";
// A key below it that no open may create.
const char kAbsentKey[] = "Software\\PrefgenUnitTest\\Absent";
// The 32-bit view, the one the layer uses, and the other one. On 32-bit
// Windows both name the one registry there is.
const REGSAM kViews[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};

class Win32RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The prefix outlives the run: a key that a broken build made would
    // otherwise stay and fail every later run.
    TearDown();
    for (REGSAM view : kViews) {
      HKEY key;
      ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                nullptr, &key, nullptr),
                ERROR_SUCCESS);
      RegCloseKey(key);
    }
  }
  void TearDown() override {
    for (REGSAM view : kViews) {
      // Only a key without subkeys can be deleted.
      RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kAbsentKey, view, 0);
      RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kTestKey, view, 0);
    }
  }

  // The value's type and data in a view as the system hands them out; type
  // 0 when absent.
  std::pair<DWORD, std::string> stored(const char* name, REGSAM view = KEY_WOW64_32KEY) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
      return {0, ""};
    }
    char data[64];
    DWORD type = 0, size = sizeof data;
    const LONG status =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return {0, ""};
    return {type, std::string(data, size)};
  }

  std::unique_ptr<Registry> registry_ = make_system_registry();
};

TEST_F(Win32RegistryTest, StoresEachTypeWithItsExactByteCount) {
  RegistryKey key;
  ASSERT_TRUE(registry_->open_local_machine_key(kTestKey, RegistryAccess::kWrite, &key));
  registry_->set_dword_value(key, "Number", 0x0A0B0C0D);
  // The byte count, not the NUL, ends the text; no NUL is stored.
  registry_->set_string_value(key, "Text", "640x480 and more", 7);
  registry_->set_string_value(key, "Empty", "", 0);
  registry_->close_key(key);

  struct Case {
    const char* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"Number", REG_DWORD, "\x0D\x0C\x0B\x0A"},
      {"Text", REG_SZ, "640x480"},
      {"Empty", REG_SZ, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stored(c.name), std::make_pair(c.type, c.data)) << c.name;
  }
}

TEST_F(Win32RegistryTest, QueryGivesEachValuesTypeAndDataThatFits) {
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"Text", REG_SZ, std::string("C:\\cache\0", 9)},
      {"Expandable", REG_EXPAND_SZ, std::string("%WINDIR%\\cache\0", 15)},
      {"Number", REG_DWORD, std::string("C:\\\0", 4)},
      {"Bytes", REG_BINARY, std::string("C:\\cache\0", 9)},
      {"Texts", REG_MULTI_SZ, std::string("C:\\a\0C:\\b\0\0", 11)},
  };
  HKEY raw;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_WRITE | KEY_WOW64_32KEY, &raw),
            ERROR_SUCCESS);
  for (const Case& c : cases) {
    RegSetValueExA(raw, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                   static_cast<DWORD>(c.data.size()));
  }
  RegCloseKey(raw);

  RegistryKey key;
  ASSERT_TRUE(registry_->open_local_machine_key(kTestKey, RegistryAccess::kRead, &key));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[512];
    std::uint32_t type = 0;
    std::uint32_t size = sizeof buffer;
    ASSERT_TRUE(registry_->query_value(key, c.name, &type, buffer, &size));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::string(buffer, size), c.data);

    size = static_cast<std::uint32_t>(c.data.size() - 1);
    EXPECT_FALSE(registry_->query_value(key, c.name, &type, buffer, &size));
  }
  char buffer[512];
  std::uint32_t type = 0;
  std::uint32_t size = sizeof buffer;
  EXPECT_FALSE(registry_->query_value(key, "Absent", &type, buffer, &size));
  registry_->close_key(key);
}

TEST_F(Win32RegistryTest, QueryCopiesDataThatFits) {
  // The system counts a NUL that lies just past the bytes given as stored
  // too; "C:\\cacheX" with 8 keeps the X out and the NUL away.
  RegistryKey key;
  ASSERT_TRUE(registry_->open_local_machine_key(kTestKey, RegistryAccess::kWrite, &key));
  registry_->set_string_value(key, "NoNul", "C:\\cacheX", 8);
  registry_->set_string_value(key, "Nul", "C:\\cache", 9);
  registry_->close_key(key);

  struct Case {
    const char* name;
    std::uint32_t buffer_size;
    bool read;
    std::string data;  // the bytes the size read back covers
  } cases[] = {
      {"NoNul", 7, false, ""},
      // Filled exactly: no room is kept for a NUL.
      {"NoNul", 8, true, "C:\\cache"},
      // Room for a NUL that the system adds but does not count.
      {"NoNul", 512, true, "C:\\cache"},
      {"Nul", 8, false, ""},
      {"Nul", 9, true, std::string("C:\\cache", 9)},
      {"Absent", 512, false, ""},
  };
  ASSERT_TRUE(registry_->open_local_machine_key(kTestKey, RegistryAccess::kRead, &key));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.buffer_size));
    char buffer[512];
    std::uint32_t type = 0;
    std::uint32_t size = c.buffer_size;
    EXPECT_EQ(registry_->query_value(key, c.name, &type, buffer, &size), c.read);
    if (c.read) {
      EXPECT_EQ(type, static_cast<std::uint32_t>(REG_SZ));
      EXPECT_EQ(std::string(buffer, size), c.data);
    }
  }
  registry_->close_key(key);
}

TEST_F(Win32RegistryTest, OpeningNeverCreatesAKeyAndReadAccessCannotWrite) {
  RegistryKey key;
  EXPECT_FALSE(registry_->open_local_machine_key(kAbsentKey, RegistryAccess::kWrite, &key));
  HKEY absent;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAbsentKey, 0, KEY_READ | KEY_WOW64_32KEY, &absent),
            ERROR_SUCCESS);

  ASSERT_TRUE(registry_->open_local_machine_key(kTestKey, RegistryAccess::kRead, &key));
  registry_->set_dword_value(key, "Number", 1);
  registry_->close_key(key);
  EXPECT_EQ(stored("Number").first, 0u);
}

TEST_F(Win32RegistryTest, WritesAndReadsTheViewOf32BitPrograms) {
  HKEY other;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_WRITE | KEY_WOW64_64KEY, &other),
            ERROR_SUCCESS);
  RegSetValueExA(other, "Cache", 0, REG_SZ, reinterpret_cast<const BYTE*>("D:\\64"), 6);
  RegCloseKey(other);

  RegistryKey key;
  ASSERT_TRUE(registry_->open_local_machine_key(kTestKey, RegistryAccess::kWrite, &key));
  registry_->set_dword_value(key, "Number", 7);
  registry_->close_key(key);

  EXPECT_EQ(stored("Number").second, std::string("\x07\0\0\0", 4));
  BOOL emulated = FALSE;
  IsWow64Process(GetCurrentProcess(), &emulated);
  if (sizeof(void*) == 8 || emulated) {
    // A 64-bit system has two views: the other one's value stays there,
    // unseen, and it gets none of the layer's.
    EXPECT_EQ(stored("Number", KEY_WOW64_64KEY).first, 0u);
    ASSERT_TRUE(registry_->open_local_machine_key(kTestKey, RegistryAccess::kRead, &key));
    char buffer[16];
    std::uint32_t type = 0;
    std::uint32_t size = sizeof buffer;
    EXPECT_FALSE(registry_->query_value(key, "Cache", &type, buffer, &size));
    registry_->close_key(key);
  }
}

}  // namespace
