#include "platform/registry_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "pathlib/ascii.h"
#include "pathlib/execution_environment.h"
#include "pathlib/filename.h"
#include "pathlib/link_resolution_posix.h"

namespace {

const char kRootName[] = "HKEY_LOCAL_MACHINE\\";

bool parse_hex_digit(char c, int& value) {
  value = hex_digit_value(c);
  return value >= 0;
}

// The bytes of hex data: pairs of digits, separated by commas, blanks and
// line continuations.
bool hex_bytes(const std::string& text, std::size_t start, std::string& data) {
  data.clear();
  int high = -1;
  for (std::size_t i = start; i < text.size(); ++i) {
    int digit;
    if (parse_hex_digit(text[i], digit)) {
      if (high < 0) {
        high = digit;
      } else {
        data += static_cast<char>(high << 4 | digit);
        high = -1;
      }
    } else if (!std::strchr(", \t\\\r\n", text[i])) {
      return false;
    }
  }
  return high < 0;
}

// A value's data and type as the system would hand them out: a text
// ("...") with its NUL, REG_SZ; four little-endian bytes for a dword
// (dword:), REG_DWORD; the bytes of hex data, REG_BINARY for hex: and the
// type written in hex(N): for the others (hex(2): is REG_EXPAND_SZ).
bool value_data(const std::string& text, std::uint32_t& type, std::string& data) {
  if (!text.empty() && text[0] == '"') {
    std::size_t pos = 0;
    if (!unquote_regedit_string(text, pos, data)) return false;
    data += '\0';
    type = kRegistryString;
    return true;
  }
  if (starts_with_nocase(text, "dword:")) {
    const std::string digits = text.substr(6);
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t value = 0;
    for (char c : digits) {
      int digit;
      if (!parse_hex_digit(c, digit)) return false;
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    data.clear();
    for (int shift = 0; shift < 32; shift += 8) data += static_cast<char>(value >> shift & 0xFF);
    type = kRegistryDword;
    return true;
  }
  if (starts_with_nocase(text, "hex:")) {
    type = kRegistryBinary;
    return hex_bytes(text, 4, data);
  }
  if (starts_with_nocase(text, "hex(")) {
    const std::size_t close = text.find("):", 4);
    if (close == std::string::npos || close == 4 || close > 12) return false;
    std::uint32_t value = 0;
    for (std::size_t i = 4; i < close; ++i) {
      int digit;
      if (!parse_hex_digit(text[i], digit)) return false;
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    type = value;
    return hex_bytes(text, close + 2, data);
  }
  return false;
}

// Reads the file into `file`; false when it cannot be read, is no REGEDIT4
// file or does not fit in memory. A file that does not start with the
// signature is judged by its first bytes, unread beyond them.
bool read_regedit_file(const std::string& path, RegeditFile& file) {
  InputFile in;
  if (!Filename::binary_filename(path).open_read(in)) return false;
  try {
    std::string text(regedit_signature_size(), '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!starts_with_regedit_signature(text)) return false;
    char chunk[8192];
    do {
      in.read(chunk, sizeof chunk);
      text.append(chunk, static_cast<std::size_t>(in.gcount()));
    } while (in.gcount() > 0);
    return parse_regedit(text, file);
  } catch (const std::bad_alloc&) {
    // A file too large for memory is as unreadable as a malformed one.
    return false;
  }
}

// Whether the process may write the file at `path`, reached as a save
// reaches it: links followed by hand, from the directory the walk ends in.
bool may_write(const std::string& path) {
  WalkedName walked;
  return walk_name(path, walked) &&
         faccessat(walked.directory(), walked.name().c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

std::string HostRegistry::default_file_path() {
  if (ExecutionEnvironment::has_environment_variable("PREFGEN_REGISTRY")) {
    return ExecutionEnvironment::get_environment_variable("PREFGEN_REGISTRY");
  }
  const std::string config_home = ExecutionEnvironment::get_environment_variable("XDG_CONFIG_HOME");
  if (!config_home.empty()) return config_home + "/prefgen/registry.reg";
  const std::string home = ExecutionEnvironment::get_environment_variable("HOME");
  if (!home.empty()) return home + "/.config/prefgen/registry.reg";
  return std::string();
}

bool HostRegistry::open_local_machine_key(const char* path, RegistryAccess access,
                                          RegistryKey* key) {
  // Access to write is refused, as the system refuses it, when the values
  // could not be stored.
  if (access == RegistryAccess::kWrite && !may_write(file_path_)) return false;
  // The file is read afresh at each open, as another program may have
  // changed it in between.
  if (!read_regedit_file(file_path_, file_)) return false;
  const std::string section_path = std::string(kRootName) + path;
  if (!file_.find_section(section_path)) return false;
  *key = next_key_++;
  open_keys_[*key] = OpenKey{section_path, access};
  return true;
}

void HostRegistry::set_dword_value(RegistryKey key, const char* name, std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "dword:%08x", static_cast<unsigned>(value));
  set_value(key, name, text);
}

void HostRegistry::set_string_value(RegistryKey key, const char* name, const char* data,
                                    std::uint32_t byte_count) {
  set_value(key, name, quote_regedit_string(std::string(data, byte_count)));
}

void HostRegistry::set_value(RegistryKey key, const char* name, const std::string& text) {
  const auto open = open_keys_.find(key);
  if (open == open_keys_.end() || open->second.access != RegistryAccess::kWrite) return;
  RegeditFile::Section* section = file_.find_section(open->second.section_path);
  if (!section) return;

  RegeditFile::Line* existing = nullptr;
  for (RegeditFile::Line& line : section->lines) {
    if (line.is_value && equal_nocase(line.name, name)) existing = &line;
  }
  if (existing) {
    existing->text = text;
  } else {
    section->lines.push_back(RegeditFile::Line{true, name, text});
  }
  // Flushing to disk would cost more than the rest of a run, three times
  // over; the stand-in only needs to survive the program being killed.
  Filename(file_path_).write_replacing(format_regedit(file_), Filename::Durability::kProcessCrash);
}

bool HostRegistry::query_value(RegistryKey key, const char* name, std::uint32_t* type, char* buffer,
                               std::uint32_t* size) {
  const auto open = open_keys_.find(key);
  if (open == open_keys_.end()) return false;
  const RegeditFile::Section* section = file_.find_section(open->second.section_path);
  if (!section) return false;
  for (const RegeditFile::Line& line : section->lines) {
    if (!line.is_value || !equal_nocase(line.name, name)) continue;
    std::uint32_t data_type;
    std::string data;
    if (!value_data(line.text, data_type, data) || data.size() > *size) return false;
    std::memcpy(buffer, data.data(), data.size());
    *type = data_type;
    *size = static_cast<std::uint32_t>(data.size());
    return true;
  }
  return false;
}

void HostRegistry::close_key(RegistryKey key) { open_keys_.erase(key); }

std::unique_ptr<Registry> make_system_registry() {
  return std::make_unique<HostRegistry>(HostRegistry::default_file_path());
}
