#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"

/// How a probe that ran apart from the run ended.
enum class IsolatedProbeEnd {
  /// Every call into the driver returned; `values` holds what it stored.
  kReturned,
  /// A call raised an exception (access violation, illegal instruction and
  /// the like): `call` names it, `code` is the exception's code.
  kFaulted,
  /// A call did not return within the time limit: `call` names it.
  kTimedOut,
};

/// What the run learns from a probe run apart.
struct IsolatedProbeResult {
  IsolatedProbeEnd end = IsolatedProbeEnd::kReturned;
  std::string call;
  std::uint32_t code = 0;
  /// The registry string values the probe stored, name and text, in order.
  std::vector<std::pair<std::string, std::string>> values;
};

/// Runs the OpenGL probe where a driver that faults or hangs cannot take the
/// run down with it. The probe's own lines reach std::cerr as it writes them;
/// its registry values come back in the result, for the caller to store.
class OpenGLProbeIsolation {
 public:
  virtual ~OpenGLProbeIsolation() = default;
  /// Runs the probe; a call into the driver or the windowing system that
  /// takes longer than `call_limit_ms` ends it as timed out.
  virtual IsolatedProbeResult run_probe(std::uint32_t call_limit_ms) = 0;
};

/// The isolation of the system the program was built for.
std::unique_ptr<OpenGLProbeIsolation> make_system_opengl_isolation();

/// True in a process that the isolation started to run the probe alone;
/// only a channel the starting process hands over, never the command line,
/// makes it so.
bool started_for_opengl_probe();
/// Runs the probe in such a process and reports to the starting one; the
/// process's exit status.
int serve_opengl_probe();

/// A registry that only passes on the string values written to it, for a
/// probe whose values are stored elsewhere. Opens nothing, reads nothing.
class StringValueCollector : public Registry {
 public:
  using Sink = std::function<void(const char* name, const std::string& text)>;
  explicit StringValueCollector(Sink sink) : sink_(std::move(sink)) {}

  bool open_local_machine_key(const char*, RegistryAccess, RegistryKey* key) override {
    *key = 0;
    return false;
  }
  void set_dword_value(RegistryKey, const char*, std::uint32_t) override {}
  void set_string_value(RegistryKey, const char* name, const char* data,
                        std::uint32_t byte_count) override {
    sink_(name, std::string(data, byte_count));
  }
  bool query_value(RegistryKey, const char*, std::uint32_t*, char*, std::uint32_t*) override {
    return false;
  }
  void close_key(RegistryKey) override {}

 private:
  Sink sink_;
};
