/*
 * Builds the one UserSettings record: defaults first, then every useropt that the search path
 * yields. Each file is parsed byte by byte after a 12-byte header word and two version bytes, and
 * every field read is traced to readlog.txt. ByteReader supplies raw bytes, TracedFields pairs
 * each read with its trace line, and read_version_0 and read_version_1 lay out the fields of each
 * major version. saved_form and save write the record back as version 1.5.
 */
#include "settings/user_settings.h"

#include <cstring>
#include <iostream>
#include <string>

#include "pathlib/dsearch_path.h"
#include "settings/general_format.h"
#include "settings/graphics_api.h"
#include "settings/search_path.h"

namespace {

UserSettings* g_instance = nullptr;

const char kSavedFileName[] = "useropt";
const char kTraceFileName[] = "readlog.txt";
const char kHeaderWord[] = "UserSettings";
const std::size_t kHeaderSize = sizeof kHeaderWord - 1;

// Bytes from an input stream, one at a time; every byte value counts,
// whitespace included. Once the data has ended every read fails.
class ByteReader {
 public:
  explicit ByteReader(std::istream& in) : in_(in) {}

  // Reads through get(), so whitespace bytes are not skipped; from the end of data on it returns
  // false and leaves `byte` unchanged.
  bool read(std::uint8_t& byte) {
    const int next = in_.get();
    if (next == std::char_traits<char>::eof()) return false;
    byte = static_cast<std::uint8_t>(next);
    return true;
  }

  bool read_bool(bool& value) {
    std::uint8_t byte;
    if (!read(byte)) return false;
    value = byte != 0;
    return true;
  }

  // A code is one unsigned byte, so it lies in 0 to 255; e.g. byte 0xC8 gives 200.
  bool read_code(std::int32_t& value) {
    std::uint8_t byte;
    if (!read(byte)) return false;
    value = byte;
    return true;
  }

  // IEEE-754 single precision, least significant byte first.
  bool read_float(float& value) {
    // Bytes 00 00 80 3F build bits 0x3F800000, which memcpy turns into 1.0f; a short read returns
    // false and leaves `value` unchanged.
    std::uint32_t bits = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      std::uint8_t byte;
      if (!read(byte)) return false;
      bits |= static_cast<std::uint32_t>(byte) << shift;
    }
    std::memcpy(&value, &bits, sizeof value);
    return true;
  }

 private:
  std::istream& in_;
};

// The lines of readlog.txt: a label, a value and a line feed each. When the
// trace file could not be opened the lines go nowhere.
class Trace {
 public:
  explicit Trace(std::ostream& out) : out_(out) {}

  void line(const char* label, const std::string& value) { out_ << label << value << '\n'; }
  void line(const char* label, const Filename& value) { out_ << label << value << '\n'; }
  void line(const char* text) { out_ << text << '\n'; }
  void flag(const char* label, bool value) { line(label, std::string(value ? "1" : "0")); }
  void number(const char* label, std::int32_t value) { line(label, std::to_string(value)); }
  void volume(const char* label, float value) { line(label, format_general(value)); }

 private:
  std::ostream& out_;
};

// The inverse of ByteReader::read_float: the four bytes of the float's bit pattern, least
// significant first.
void append_float(std::string& bytes, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((bits >> shift) & 0xFF);
}

// "<first directory of the search path>/useropt", or nothing when the path
// has no directory at all.
bool first_directory_file(Filename& file) {
  // The first directory is taken whether or not a useropt exists there, so save() can create the
  // file in it.
  const DSearchPath search_path(get_config_search_path());
  if (search_path.get_num_directories() == 0) return false;
  file = Filename::binary_filename(join_path(search_path.get_directory(0), kSavedFileName));
  return true;
}

// Reads one field, then traces it under `label`; false, with nothing traced
// and the field unchanged, once the data has ended.
class TracedFields {
 public:
  TracedFields(ByteReader& reader, Trace& trace) : reader_(reader), trace_(trace) {}

  bool read(const char* label, bool& field) {
    if (!reader_.read_bool(field)) return false;
    trace_.flag(label, field);
    return true;
  }
  bool read(const char* label, std::int32_t& field) {
    if (!reader_.read_code(field)) return false;
    trace_.number(label, field);
    return true;
  }
  bool read(const char* label, float& field) {
    if (!reader_.read_float(field)) return false;
    trace_.volume(label, field);
    return true;
  }

 private:
  ByteReader& reader_;
  Trace& trace_;
};

// The fields of a version 0 file: one switch for all sound, and no
// volumes, which then stand at full.
void read_version_0(UserSettings& settings, TracedFields& fields, Trace& trace) {
  // When the data ends before _sfx, nothing changes; once _sfx is read, _music follows it even if
  // the later fields are missing.
  if (!fields.read("_sfx: ", settings._sfx)) return;
  settings._music = settings._sfx;
  if (!fields.read("_driver: ", settings._driver) || !fields.read("_res: ", settings._res) ||
      !fields.read("_stype: ", settings._stype)) {
    return;
  }
  // Reached only when all four fields were read; both volumes are set, but only _sfx_vol gets a
  // trace line.
  settings._sfx_vol = settings._music_vol = 1.0f;
  trace.volume("_sfx_vol: ", settings._sfx_vol);
  settings._chat = settings._custom_mousecursor_enabled = true;
}

// The fields of a version 1 file of the given minor version.
void read_version_1(UserSettings& settings, std::int32_t minor, TracedFields& fields,
                    Trace& trace) {
  if (!fields.read("_sfx: ", settings._sfx) || !fields.read("_music: ", settings._music) ||
      !fields.read("_chat: ", settings._chat) || !fields.read("_sfx_vol: ", settings._sfx_vol) ||
      !fields.read("_music_vol: ", settings._music_vol) ||
      !fields.read("_driver: ", settings._driver) || !fields.read("_res: ", settings._res) ||
      !fields.read("_stype: ", settings._stype)) {
    return;
  }

  // Each minor version added one switch; an older file gives the rest
  // their defaults.
  struct LaterField {
    bool UserSettings::*field;
    bool default_value;
    const char* label;
  };
  static const LaterField kLaterFields[] = {
      {&UserSettings::_custom_mousecursor_enabled, true, "_custom_mousecursor_enabled: "},
      {&UserSettings::_bUseWindowedMode, false, "_bUseWindowedMode: "},
      {&UserSettings::_bShowFpsMeter, false, "_bShowFpsMeter: "},
      {&UserSettings::_bForceSWMidi, true, "_bForceSWMidi: "},
      {&UserSettings::_zind_chat_sounds, true, "_zind_chat_sounds: "},
  };
  // Field n, counting from 1, is read when minor >= n. Minor 2 reads the cursor and windowed
  // switches and gives the last three their defaults; any minor from 5 up reads all five.
  std::int32_t version = 1;
  for (const LaterField& later : kLaterFields) {
    if (minor >= version) {
      // An early end stops at the missing field, which is left unchanged, as are the fields after
      // it; none of them is defaulted.
      if (!fields.read(later.label, settings.*later.field)) return;
    } else {
      settings.*later.field = later.default_value;
      trace.flag(later.label, settings.*later.field);
    }
    ++version;
  }
}

}  // namespace

UserSettings& UserSettings::get_instance() {
  // Created lazily; deleting the record clears g_instance through the destructor, so the next call
  // builds a fresh one.
  if (!g_instance) g_instance = new UserSettings();
  return *g_instance;
}

UserSettings::UserSettings() {
  apply_no_file_defaults();
  // Set before loading, so it stays false when no useropt is found.
  _bSavedFileFound = false;
  load_saved_files();
}

UserSettings::~UserSettings() {
  if (g_instance == this) g_instance = nullptr;
}

void UserSettings::apply_no_file_defaults() {
  _sfx = _music = _chat = true;
  _sfx_vol = _music_vol = 1.0f;
  _driver = kGraphicsApiDefault;
  _res = 1;
  _stype = 0;
  _custom_mousecursor_enabled = true;
  _bUseWindowedMode = false;
  _bShowFpsMeter = false;
  _bForceSWMidi = true;
  _zind_chat_sounds = true;
}

void UserSettings::apply_fallback_set() {
  // The defaults come first so that the later switches are reset too; the invalid-header values
  // then override sound, volumes, driver, resolution and server type.
  apply_no_file_defaults();
  apply_invalid_header_set();
}

void UserSettings::apply_invalid_header_set() {
  // Only the sound, volume, driver, resolution and server fields change; the later switches keep
  // what an earlier file or the defaults gave them. _res 5 and _stype 3 lie outside their
  // documented ranges.
  _sfx = _music = _chat = true;
  _sfx_vol = _music_vol = 1.0f;
  _driver = kGraphicsApiNone;
  _res = 5;
  _stype = 3;
}

void UserSettings::load_saved_files() {
  const DSearchPath search_path(get_config_search_path());
  DSearchPath::Results results;
  search_path.find_all_files(Filename(kSavedFileName), results);

  if (results.get_num_files() == 0) {
    // With no file found, _filename names a bare "useropt", which save() tries after the first
    // search directory.
    _filename = Filename::binary_filename(kSavedFileName);
    return;
  }
  // Results are read from last to first, so the first result is applied last; each field a file
  // contains overrides the same field from files read before it.
  for (std::size_t i = results.get_num_files(); i-- > 0;) {
    Filename file = results.get_file(i);
    file.set_binary();
    read_file(file);
  }
  _bSavedFileFound = true;
}

void UserSettings::read_file(const Filename& file) {
  std::ofstream trace_file;
  Filename::binary_filename(kTraceFileName).open_write(trace_file, true);
  Trace trace(trace_file);

  trace.line("Trying to read standard file: ", file);
  InputFile in;
  if (file.open_read(in)) {
    trace.line("opened standard file for reading: ", file);
  } else {
    // When the found file cannot be opened, the useropt in the first search directory is tried
    // instead; _filename still records the found file.
    Filename auxiliary;
    if (!first_directory_file(auxiliary)) {
      trace.line("no file could be read");
      return;
    }
    std::cerr << "f2 = " << auxiliary << '\n';
    trace.line("Trying to read auxiliary file: ", auxiliary);
    if (!auxiliary.open_read(in)) {
      trace.line("no file could be read");
      return;
    }
    trace.line("opened auxiliary file for reading: ", auxiliary);
  }
  _filename = file;
  read_saved_data(in, trace_file);
}

void UserSettings::read_saved_data(std::istream& data, std::ostream& trace_out) {
  Trace trace(trace_out);
  // A file may end anywhere: reading then stops, and every field not read
  // keeps the value it had.
  ByteReader reader(data);
  std::string header;
  std::uint8_t byte;
  while (header.size() < kHeaderSize && reader.read(byte)) header += static_cast<char>(byte);
  if (header != kHeaderWord) {
    trace.line("Invalid Header: ", header);
    apply_invalid_header_set();
    return;
  }

  TracedFields fields(reader, trace);
  std::int32_t major, minor;
  // Both version numbers are single bytes; data that ends inside them leaves every field as it
  // was.
  if (!fields.read("major: ", major) || !fields.read("minor: ", minor)) return;

  switch (major) {
    case 0:
      trace.line("case 0");
      read_version_0(*this, fields, trace);
      break;
    case 1:
      trace.line("case 1");
      read_version_1(*this, minor, fields, trace);
      break;
    default:
      trace.line("default");
      apply_fallback_set();
      break;
  }
}

// Version 1.5: the header word, the version bytes, then every field.
std::string UserSettings::saved_form() const {
  // 12 header bytes, then 1 and 5, three switches, two 4-byte volumes, three codes cut to their
  // low byte and five switches, making 33 bytes. A code above 255 does not read back the same.
  std::string bytes(kHeaderWord, kHeaderSize);
  bytes += '\x01';
  bytes += '\x05';
  bytes += static_cast<char>(_sfx);
  bytes += static_cast<char>(_music);
  bytes += static_cast<char>(_chat);
  append_float(bytes, _sfx_vol);
  append_float(bytes, _music_vol);
  bytes += static_cast<char>(_driver & 0xFF);
  bytes += static_cast<char>(_res & 0xFF);
  bytes += static_cast<char>(_stype & 0xFF);
  bytes += static_cast<char>(_custom_mousecursor_enabled);
  bytes += static_cast<char>(_bUseWindowedMode);
  bytes += static_cast<char>(_bShowFpsMeter);
  bytes += static_cast<char>(_bForceSWMidi);
  bytes += static_cast<char>(_zind_chat_sounds);
  return bytes;
}

void UserSettings::save() {
  const std::string bytes = saved_form();
  Filename first_choice;
  // The first search directory is tried first; _filename is tried only when that directory is
  // missing or the write fails, and the error names both.
  if (first_directory_file(first_choice) && first_choice.write_replacing(bytes)) return;
  if (_filename.write_replacing(bytes)) return;
  std::cerr << "could not open '" << _filename << "' or '" << first_choice << "' for writing"
            << std::endl;
}
