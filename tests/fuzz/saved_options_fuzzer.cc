// Feeds arbitrary bytes to the saved options reader, from memory, through
// the code that reads a "useropt" file. Whatever the reader made of them
// must save and read back as the same record, with a trace of whole lines.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <streambuf>
#include <string>

#include "settings/user_settings.h"
#include "string_sink.h"
#include "support/saved_options.h"

namespace {

// A read-only stream buffer over the input, so that no byte is copied.
class MemoryBuffer : public std::streambuf {
 public:
  MemoryBuffer(const std::uint8_t* data, std::size_t size) {
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
    setg(begin, begin, begin + size);
  }
};

// Two records made once; no saved file is found for them, so creating them
// touches nothing but the environment.
struct Records {
  Records() {
    setenv("CONFIG_PATH", "/nonexistent/prefgen-fuzz", 1);
    unsetenv("CONFIG_CONFIG");
    loaded = new UserSettings();
    reloaded = new UserSettings();
  }
  UserSettings* loaded;
  UserSettings* reloaded;
};

// Reads `size` bytes at `data` into the record. One stream serves every
// read: setting up a stream costs more than reading a file.
void read_bytes(UserSettings& settings, const std::uint8_t* data, std::size_t size,
                std::ostream& trace) {
  static std::istream in(nullptr);
  MemoryBuffer buffer(data, size);
  in.rdbuf(&buffer);
  settings.read_saved_data(in, trace);
  in.rdbuf(nullptr);
}

void read_bytes(UserSettings& settings, const std::string& bytes, std::ostream& trace) {
  read_bytes(settings, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), trace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Records records;
  static StringSink sink;
  static std::ostream trace(&sink);
  UserSettings& loaded = *records.loaded;
  UserSettings& reloaded = *records.reloaded;
  // Every run starts from the same record: a whole version 1.5 file of the
  // defaults sets every field.
  static const std::string kDefaults = loaded.saved_form();
  read_bytes(loaded, kDefaults, trace);

  sink.clear();
  read_bytes(loaded, data, size, trace);
  const std::string& text = sink.text();
  if (!text.empty() && text.back() != '\n') std::abort();

  const std::string saved = loaded.saved_form();
  if (saved.size() != kSavedFormSize) std::abort();
  // A whole version 1.5 file traces its version, its case and every field.
  sink.clear();
  read_bytes(reloaded, saved, trace);
  if (reloaded.saved_form() != saved) std::abort();
  if (std::count(sink.text().begin(), sink.text().end(), '\n') != kWholeFileTraceLines)
    std::abort();
  return 0;
}
