/*
 * Encodes the probe process's reports as records and decodes them in the watcher.
 * ProbeReportReader::take appends arriving bytes to pending_ and strips each whole record off its
 * front through read_record, which updates seen_, returned_ or the error stream; a partial record
 * waits for more bytes. Once the process has ended, result turns that state into the probe's
 * outcome.
 */
#include "platform/opengl_probe_report.h"

#include <vector>

namespace {

// Before the first call: the process ended or hung while it started.
const char kNoCallYet[] = "the probe's start";

}  // namespace

std::string call_record(const std::string& call) { return 'C' + call + '\0'; }

std::string text_record(const std::string& text) { return 'T' + text + '\0'; }

std::string value_record(const std::string& name, const std::string& text) {
  return 'S' + name + '\0' + text + '\0';
}

std::string returned_record() { return "E"; }

bool ProbeReportReader::take(const char* bytes, std::size_t count) {
  pending_.append(bytes, count);
  bool call_began = false;
  while (const std::size_t used = read_record(&call_began)) pending_.erase(0, used);
  return call_began;
}

std::size_t ProbeReportReader::read_record(bool* call_began) {
  if (pending_.empty()) return 0;
  const char tag = pending_[0];
  // Any tag other than these four reads one field, then is dropped.
  const int field_count = tag == 'S' ? 2 : tag == 'E' ? 0 : 1;
  std::vector<std::string> fields;
  std::size_t at = 1;
  while (static_cast<int>(fields.size()) < field_count) {
    const std::size_t end = pending_.find('\0', at);
    // A record cut short stays in pending_ untouched; returning 0 stops take's loop.
    if (end == std::string::npos) return 0;
    fields.push_back(pending_.substr(at, end - at));
    at = end + 1;
  }
  switch (tag) {
    case 'C':
      seen_.call = fields[0];
      *call_began = true;
      break;
    case 'T':
      errors_ << fields[0] << std::flush;
      break;
    case 'S':
      seen_.values.emplace_back(fields[0], fields[1]);
      break;
    case 'E':
      returned_ = true;
      break;
  }
  // Bytes used, tag included: value_record("OGLVendor", "X") gives 13.
  return at;
}

IsolatedProbeResult ProbeReportReader::result(bool timed_out, std::uint32_t exit_status) const {
  IsolatedProbeResult result;
  if (returned_) {
    result.values = seen_.values;
    return result;
  }
  result.call = seen_.call.empty() ? kNoCallYet : seen_.call;
  if (timed_out) {
    result.end = IsolatedProbeEnd::kTimedOut;
  } else {
    result.end = IsolatedProbeEnd::kFaulted;
    result.code = exit_status;
  }
  return result;
}
