#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "platform/opengl_isolation.h"

// What a process that runs the OpenGL probe alone tells the process that
// watches it, as records of one tag byte and NUL-terminated fields:
//   C name         a call into the driver or the windowing system begins
//   T text         text the probe wrote to standard error
//   S name text    a registry string value the probe stored
//   E              the probe returned

/// The record that says the call `call` begins.
std::string call_record(const std::string& call);
/// The record of text the probe wrote to standard error.
std::string text_record(const std::string& text);
/// The record of a registry string value the probe stored.
std::string value_record(const std::string& name, const std::string& text);
/// The record that says the probe returned.
std::string returned_record();

/// Reads the records as they arrive and tells how the probe ended.
class ProbeReportReader {
 public:
  /// The probe's text goes to `errors` as soon as its record is whole.
  explicit ProbeReportReader(std::ostream& errors) : errors_(errors) {}

  /// Takes `count` more bytes; a record may be split anywhere. True when a
  /// call began among the whole records they complete.
  bool take(const char* bytes, std::size_t count);

  /// How the probe ended, once its process has: `timed_out` when the
  /// watcher ended it after a call ran too long, else `exit_status` is its
  /// exit status (a fault's exception code). A probe that returned counts as
  /// returned whatever came after; the values count only then.
  IsolatedProbeResult result(bool timed_out, std::uint32_t exit_status) const;

 private:
  // Reads the whole record at the front of pending_; its length, or 0.
  std::size_t read_record(bool* call_began);

  std::ostream& errors_;
  std::string pending_;
  IsolatedProbeResult seen_;
  bool returned_ = false;
};
