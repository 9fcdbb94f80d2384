#pragma once

#include <string>

#include "platform/opengl_isolation.h"
#include "platform/opengl_layer.h"
#include "platform/registry.h"

/// Checks that the desktop offers a driver-accelerated, double-buffered,
/// window-capable OpenGL pixel format, opens a rendering context on a hidden
/// test window with it, and stores the driver's strings as "OGLVendor",
/// "OGLRenderer" and "OGLVersion" under the open `key`. Each failure is one
/// line on std::cerr and leaves the key untouched; everything acquired is
/// released before it returns, in the reverse order of its acquisition.
/// Fixed contract: the part's name, in UpperCamelCase where the house style
/// (docs/developing.md) names functions in snake_case.
void OpenGLProbe(OpenGLLayer& layer, Registry& registry, RegistryKey key);

/// Creates the hidden test window with pixel format `pixel_format` described
/// by `descriptor`. Returns the window, or 0 when none was made; `*dc`
/// receives its device context (0 whenever no window was made). The window
/// class is registered on the first call of the process only.
/// Fixed contract: the part's name, in UpperCamelCase where the house style
/// (docs/developing.md) names functions in snake_case.
WindowHandle OpenGLTestWindow(OpenGLLayer& layer, const char* window_name, int pixel_format,
                              const PixelFormatDescriptor& descriptor, int x, int y, int width,
                              int height, DeviceContext* dc);

/// A driver's string as the registry is to store it. Where the system takes
/// this program's 8-bit texts as UTF-8 (`utf8`), a driver's bytes in some
/// other encoding are no text: each byte outside a well-formed UTF-8
/// character (a byte that begins none, a character cut short, an overlong
/// form, a surrogate, anything past U+10FFFF) becomes "?", as a character
/// the code page lacks does, and the length stays. Otherwise the bytes as
/// given, which the locale's code page reads as it always has.
std::string driver_text(const char* bytes, bool utf8);

/// Forgets the program's module handle and the registered test window class,
/// so that the next OpenGLTestWindow registers the class again (for tests).
void forget_opengl_window_class();

/// The longest one call of the probe into the driver or the windowing system
/// may take. A working driver answers each in well under a second, its first
/// context included, even on a slow machine; a player whose driver hangs
/// waits this long more at each start of the game with OpenGL.
constexpr std::uint32_t kOpenGLCallLimitMs = 5000;

/// Runs OpenGLProbe through `isolation`, so that a driver that faults or
/// hangs ends the probe and not the run, and stores under `key` the values
/// it found. A probe that faulted or hung gets one line on std::cerr, naming
/// the call, and stores nothing.
void OpenGLProbeApart(OpenGLProbeIsolation& isolation, Registry& registry, RegistryKey key);

/// Runs OpenGLProbe over `layer` in the calling process, unprotected, and
/// gives back the values it stored, as a probe run apart that returned.
IsolatedProbeResult run_probe_in_this_process(OpenGLLayer& layer);
