// The registry layer on Windows: each method is the advapi32 call it is
// named after, on keys below HKEY_LOCAL_MACHINE.
//
// Every key is opened in the 32-bit view. The game client and its installer
// are 32-bit programs, so on 64-bit Windows they find HKEY_LOCAL_MACHINE\SOFTWARE
// there (below Wow6432Node), and so does the browser's control cache; the
// 64-bit build thereby reads and writes the very keys the 32-bit one does.
// A 32-bit program sees that view anyway.
#include <windows.h>

#include "platform/registry.h"

static_assert(static_cast<REGSAM>(RegistryAccess::kRead) == KEY_READ, "KEY_READ");
static_assert(static_cast<REGSAM>(RegistryAccess::kWrite) == KEY_WRITE, "KEY_WRITE");
static_assert(kRegistryString == REG_SZ, "REG_SZ");
static_assert(kRegistryExpandString == REG_EXPAND_SZ, "REG_EXPAND_SZ");
static_assert(kRegistryBinary == REG_BINARY, "REG_BINARY");
static_assert(kRegistryDword == REG_DWORD, "REG_DWORD");

namespace {

HKEY as_hkey(RegistryKey key) { return reinterpret_cast<HKEY>(key); }

class Win32Registry : public Registry {
 public:
  bool open_local_machine_key(const char* path, RegistryAccess access, RegistryKey* key) override {
    HKEY opened;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, static_cast<REGSAM>(access) | KEY_WOW64_32KEY,
                      &opened) != ERROR_SUCCESS) {
      return false;
    }
    *key = reinterpret_cast<RegistryKey>(opened);
    return true;
  }

  void set_dword_value(RegistryKey key, const char* name, std::uint32_t value) override {
    const DWORD data = value;
    RegSetValueExA(as_hkey(key), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                   sizeof data);
  }

  void set_string_value(RegistryKey key, const char* name, const char* data,
                        std::uint32_t byte_count) override {
    RegSetValueExA(as_hkey(key), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), byte_count);
  }

  bool query_value(RegistryKey key, const char* name, std::uint32_t* type, char* buffer,
                   std::uint32_t* size) override {
    DWORD data_type;
    DWORD length = *size;
    if (RegQueryValueExA(as_hkey(key), name, nullptr, &data_type, reinterpret_cast<BYTE*>(buffer),
                         &length) != ERROR_SUCCESS) {
      return false;
    }
    *type = data_type;
    *size = length;
    return true;
  }

  void close_key(RegistryKey key) override { RegCloseKey(as_hkey(key)); }
};

}  // namespace

std::unique_ptr<Registry> make_system_registry() { return std::make_unique<Win32Registry>(); }
