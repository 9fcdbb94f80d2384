/*
 * Writes the display choice into the product's registry key through the Registry layer: the
 * windowed flag, the screen size as text, then the OpenGL probe with the open key, then the API
 * used, closing the key last.
 */
#include "platform/display_record.h"

#include <cstdio>
#include <cstring>

#include "settings/graphics_api.h"

const char kProductKeyPath[] = "SOFTWARE\\Corvane\\Corvane Online\\Zindara";

void set_text_value(Registry& registry, RegistryKey key, const char* name, const char* text) {
  registry.set_string_value(key, name, text, static_cast<std::uint32_t>(std::strlen(text)));
}

bool write_display_record(Registry& registry, bool windowed, std::int32_t width,
                          std::int32_t height, std::int32_t graphics_api,
                          const std::function<void(RegistryKey)>& run_opengl_probe) {
  RegistryKey key;
  if (!registry.open_local_machine_key(kProductKeyPath, RegistryAccess::kWrite, &key)) {
    return false;
  }
  registry.set_dword_value(key, "UsingWindowedMode", windowed ? 1 : 0);

  char screen_size[32];
  // Two ints and an "x" fit in 32 bytes, so 1920 and 1080 give "1920x1080".
  std::snprintf(screen_size, sizeof screen_size, "%dx%d", static_cast<int>(width),
                static_cast<int>(height));
  set_text_value(registry, key, "LastScreenSize", screen_size);

  // The probe runs with the key still open, before GfxApiUsed is written.
  if (graphics_api == kGraphicsApiOpenGL) run_opengl_probe(key);
  registry.set_dword_value(key, "GfxApiUsed", graphics_api_outputs(graphics_api).gfx_api_used);
  registry.close_key(key);
  return true;
}
