/*
 * Keeps registry keys in memory as a map from upper-cased path to a map of upper-cased value
 * names, so lookups ignore ASCII case. Opening a key hands out a fresh handle and remembers its
 * path in open_; writes and queries go through that handle, and closing drops it. Each interface
 * call appends its line to calls, even on handles that are not open.
 */
#include "fakes/recording_registry.h"

#include <cstring>

#include "pathlib/ascii.h"

// operator[] creates the key with no values and leaves an existing key's values untouched.
void RecordingRegistry::add_key(const std::string& path) { keys_[ascii_upper(path)]; }

void RecordingRegistry::put_data(const std::string& path, const std::string& name,
                                 const std::string& data, std::uint32_t type) {
  keys_[ascii_upper(path)][ascii_upper(name)] = Value{type, data};
}

const RecordingRegistry::Value* RecordingRegistry::find_value(const std::string& path,
                                                              const std::string& name) const {
  const auto key = keys_.find(ascii_upper(path));
  if (key == keys_.end()) return nullptr;
  const auto value = key->second.find(ascii_upper(name));
  return value == key->second.end() ? nullptr : &value->second;
}

std::string RecordingRegistry::data(const std::string& path, const std::string& name) const {
  const Value* value = find_value(path, name);
  return value ? value->data : "<absent>";
}

bool RecordingRegistry::open_local_machine_key(const char* path, RegistryAccess access,
                                               RegistryKey* key) {
  const bool exists = keys_.count(ascii_upper(path)) > 0;
  calls.push_back(std::string("open ") + path +
                  (access == RegistryAccess::kRead ? " read" : " write") +
                  (exists ? " -> ok" : " -> absent"));
  if (!exists) return false;
  *key = next_key_++;
  open_[*key] = ascii_upper(path);
  return true;
}

void RecordingRegistry::set_dword_value(RegistryKey key, const char* name, std::uint32_t value) {
  calls.push_back(std::string("dword ") + name + " " + std::to_string(value));
  std::string bytes;
  // Lowest byte first: 0x01020304 is stored as the bytes 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(value >> shift & 0xFF);
  // A handle never opened or already closed still records the line but stores nothing.
  if (open_.count(key)) keys_[open_[key]][ascii_upper(name)] = Value{kRegistryDword, bytes};
}

void RecordingRegistry::set_string_value(RegistryKey key, const char* name, const char* data,
                                         std::uint32_t byte_count) {
  const std::string text(data, byte_count);
  calls.push_back(std::string("string ") + name + " \"" + text + "\" " +
                  std::to_string(byte_count));
  // The stored data is the byte_count bytes plus a NUL, so a query needs a buffer one byte larger
  // than byte_count.
  if (open_.count(key)) keys_[open_[key]][ascii_upper(name)] = Value{kRegistryString, text + '\0'};
}

bool RecordingRegistry::query_value(RegistryKey key, const char* name, std::uint32_t* type,
                                    char* buffer, std::uint32_t* size) {
  const std::string line = std::string("query ") + name + " " + std::to_string(*size);
  const Value* value = open_.count(key) ? find_value(open_[key], name) : nullptr;
  // Too small a buffer fails untouched: 5 stored bytes against a size of 4 fails; on success *size
  // becomes the stored length.
  if (!value || value->data.size() > *size) {
    calls.push_back(line + " -> fail");
    return false;
  }
  std::memcpy(buffer, value->data.data(), value->data.size());
  *type = value->type;
  *size = static_cast<std::uint32_t>(value->data.size());
  calls.push_back(line + " -> ok");
  return true;
}

void RecordingRegistry::close_key(RegistryKey key) {
  calls.push_back("close");
  // Closing a handle twice records two lines; the second erase does nothing.
  open_.erase(key);
}
