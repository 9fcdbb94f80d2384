// The probe's isolation on systems without Windows: no driver is ever
// loaded here (the OpenGL layer's stand-in has no opengl32.dll), so nothing
// can fault or hang, and the probe runs in the program's own process.
#include "platform/opengl_isolation.h"
#include "platform/opengl_layer.h"
#include "platform/opengl_probe.h"

namespace {

class InProcessIsolation : public OpenGLProbeIsolation {
 public:
  IsolatedProbeResult run_probe(std::uint32_t) override {
    return run_probe_in_this_process(*make_system_opengl_layer());
  }
};

}  // namespace

std::unique_ptr<OpenGLProbeIsolation> make_system_opengl_isolation() {
  return std::make_unique<InProcessIsolation>();
}

bool started_for_opengl_probe() { return false; }

int serve_opengl_probe() { return 1; }
