/*
 * Program entry point. The library search is narrowed and the standard streams are prepared before
 * anything else runs. A process started only to serve the OpenGL probe does that and exits.
 * Otherwise the system services are created and bound into a Platform, and run() gets the
 * arguments after the program name.
 */
#include <iostream>

#include "driver/library_search.h"
#include "driver/run.h"
#include "driver/standard_streams.h"
#include "platform/activex_remover.h"
#include "platform/control_cache_layer.h"
#include "platform/opengl_isolation.h"
#include "platform/opengl_probe.h"

int main(int argc, char** argv) {
  restrict_library_search();
  prepare_standard_streams();
  // The process the probe starts to call the driver from, apart from the run.
  if (started_for_opengl_probe()) return serve_opengl_probe();
  std::unique_ptr<Registry> registry = make_system_registry();
  std::unique_ptr<OpenGLProbeIsolation> opengl = make_system_opengl_isolation();
  std::unique_ptr<ControlCacheLayer> control_cache = make_system_control_cache_layer();
  // The callbacks capture the owners by reference; these live until main returns, which is after
  // run() finishes.
  Platform platform{*registry, [&](RegistryKey key) { OpenGLProbeApart(*opengl, *registry, key); },
                    [&](const char* control_file, const char* class_id) {
                      return ActiveXRemover(*registry, *control_cache, control_file, class_id);
                    }};
  return run(std::vector<std::string>(argv + 1, argv + argc), std::cout, platform);
}
