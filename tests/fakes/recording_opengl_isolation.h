#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/opengl_isolation.h"

/// An isolation that plays a probe run apart: it writes `probe_text` to
/// std::cerr, as the probe's own lines would reach it, and ends as `result`
/// says (returned with values, faulted in a call with a code, timed out in a
/// call, or not started). Records the limit of each run.
class RecordingOpenGLIsolation : public OpenGLProbeIsolation {
 public:
  IsolatedProbeResult result;
  std::string probe_text;
  std::vector<std::uint32_t> limits;

  IsolatedProbeResult run_probe(std::uint32_t call_limit_ms) override;
};
