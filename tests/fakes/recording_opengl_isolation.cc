/*
 * Records each run's time limit, echoes the preset text to stderr, and returns the preset result.
 */
#include "fakes/recording_opengl_isolation.h"

#include <iostream>

IsolatedProbeResult RecordingOpenGLIsolation::run_probe(std::uint32_t call_limit_ms) {
  limits.push_back(call_limit_ms);
  std::cerr << probe_text << std::flush;
  return result;
}
