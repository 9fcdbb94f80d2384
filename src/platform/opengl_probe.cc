#include "platform/opengl_probe.h"

#include <cinttypes>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <string>

#include "pathlib/path_characters.h"
#include "platform/display_record.h"
#include "platform/on_scope_exit.h"

namespace {

const char kWindowClassName[] = "Test_OpenGLWndClass";

const std::uint32_t kClassOwnDc = 0x20;               // CS_OWNDC
const std::uint16_t kWinLogoIcon = 32517;             // IDI_WINLOGO
const std::uint16_t kArrowCursor = 32512;             // IDC_ARROW
const std::uint32_t kTestWindowStyle = 0x00CF0000     // WS_OVERLAPPEDWINDOW
                                       | 0x02000000   // WS_CLIPCHILDREN
                                       | 0x04000000   // WS_CLIPSIBLINGS
                                       | 0x08000000;  // WS_DISABLED, and never shown

const std::uint32_t kGlVendor = 0x1F00;
const std::uint32_t kGlRenderer = 0x1F01;
const std::uint32_t kGlVersion = 0x1F02;

// Kept for the life of the process: the class is registered once and never
// unregistered, so later test windows reuse it.
ModuleHandle program_module = 0;

// The entry points of opengl32.dll that the probe calls.
struct OpenGLEntries {
  ProcAddress create_context = 0;
  ProcAddress delete_context = 0;
  ProcAddress make_current = 0;
  ProcAddress get_string = 0;
};

// `what`, then the code of the call that just failed.
void report_failure(OpenGLLayer& layer, const std::string& what) {
  std::cerr << what << ", err=" << layer.get_last_error() << std::endl;
}

bool acceptable(const PixelFormatDescriptor& format) {
  const std::uint32_t required = kPfdDoubleBuffer | kPfdDrawToWindow | kPfdSupportOpenGL;
  return !(format.flags & kPfdGenericFormat) && format.pixel_type != kPfdTypeColorIndex &&
         format.color_bits > 8 && format.depth_bits != 0 && (format.flags & required) == required;
}

// A handle's hexadecimal digits, as wide as a pointer, the form in which the
// system's own stream library writes a pointer (the line supplies the "0x").
// The C++ library's own pointer output would add a second "0x".
std::string pointer_digits(std::uintptr_t handle) {
  char digits[2 * sizeof handle + 1];
  std::snprintf(digits, sizeof digits, "%0*" PRIXPTR, static_cast<int>(2 * sizeof handle), handle);
  return digits;
}

// The index of the first of `desktop_dc`'s pixel formats that passes the
// test, with its description left in `*descriptor`; 0 when none passes.
// Later formats are not looked at: there is no scoring among them.
int first_acceptable_format(OpenGLLayer& layer, DeviceContext desktop_dc,
                            PixelFormatDescriptor* descriptor) {
  const int format_count =
      layer.describe_pixel_format(desktop_dc, 1, sizeof *descriptor, descriptor);
  if (format_count == 0) {
    const WindowHandle no_window = 0;
    std::cerr << "failing OGL Check: DescribePixelFormat returns 0, hWnd: 0x"
              << pointer_digits(no_window) << " hDC: 0x" << pointer_digits(desktop_dc)
              << "  GetLastError=";
    const std::uint32_t code = layer.get_last_error();
    if (code == kErrorModNotFound) {
      std::cerr << "ERROR_MOD_NOT_FOUND\n";
    } else {
      std::cerr << code << std::endl;
    }
  }
  for (int index = 1; index <= format_count; ++index) {
    layer.describe_pixel_format(desktop_dc, index, sizeof *descriptor, descriptor);
    if (acceptable(*descriptor)) return index;
  }
  return 0;
}

// The desktop's first driver-accelerated OpenGL pixel format, described in
// `*descriptor`; 0, after the line that says why, when there is none.
int choose_pixel_format(OpenGLLayer& layer, PixelFormatDescriptor* descriptor) {
  const DeviceContext desktop_dc = layer.get_dc(0);
  if (!desktop_dc) {
    report_failure(layer, "failed to get desktop DC!");
    return 0;
  }
  *descriptor = PixelFormatDescriptor{};
  descriptor->size = sizeof *descriptor;
  descriptor->version = 1;
  const int accepted = first_acceptable_format(layer, desktop_dc, descriptor);
  layer.release_dc(0, desktop_dc);
  if (!accepted) std::cerr << "Error: OGL mode set, but detected no OpenGL hardware support!\n";
  return accepted;
}

// Takes the four entry points from `opengl`, in the order listed; false,
// after the line that names it, at the first that is missing.
bool take_entry_points(OpenGLLayer& layer, LibraryHandle opengl, OpenGLEntries* entries) {
  const auto take = [&](const char* name, ProcAddress& entry) {
    entry = layer.get_proc_address(opengl, name);
    if (!entry) report_failure(layer, std::string("Error: GetProcAddr failed for ") + name);
    return entry != 0;
  };
  return take("wglCreateContext", entries->create_context) &&
         take("wglDeleteContext", entries->delete_context) &&
         take("wglMakeCurrent", entries->make_current) && take("glGetString", entries->get_string);
}

// Registers the test window class, with the program's module handle looked
// up first and kept; false, after the line that says so, when the class
// cannot be registered.
bool register_test_window_class(OpenGLLayer& layer) {
  program_module = layer.get_module_handle(nullptr);
  if (!program_module) report_failure(layer, "GetModuleHandle() failed");
  WindowClass window_class{};
  window_class.style = kClassOwnDc;
  window_class.instance = program_module;
  // A class without icon or cursor serves a window that is never shown.
  window_class.icon = layer.load_icon(0, kWinLogoIcon);
  window_class.cursor = layer.load_cursor(0, kArrowCursor);
  window_class.class_name = kWindowClassName;
  window_class.procedure = layer.default_window_procedure();
  // Not tried without a procedure, whose failed look-up gives the code.
  if (!window_class.procedure || !layer.register_class(window_class)) {
    report_failure(layer, "OGL RegisterClass failed");
    return false;
  }
  return true;
}

// The length of the well-formed UTF-8 character that starts `text` (the
// shortest form, no surrogate, nothing past U+10FFFF); 0 when none does.
std::size_t utf8_character_length(const unsigned char* text) {
  const unsigned char first = text[0];
  if (first < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A NUL ends the text, and is outside every range, so no read goes past it.
  if (text[1] < low || text[1] > high) return 0;
  for (std::size_t at = 2; at < length; ++at) {
    if (text[at] < 0x80 || text[at] > 0xBF) return 0;
  }
  return length;
}

// Reads the driver's three strings, all before any is written, and stores
// each one that is present; an absent one keeps the value stored before.
void record_driver_strings(OpenGLLayer& layer, ProcAddress get_string, Registry& registry,
                           RegistryKey key) {
  const char* vendor = layer.gl_get_string(get_string, kGlVendor);
  const char* renderer = layer.gl_get_string(get_string, kGlRenderer);
  const char* version = layer.gl_get_string(get_string, kGlVersion);
  const bool utf8 = ansi_code_page_is_utf8();
  if (vendor) set_text_value(registry, key, "OGLVendor", driver_text(vendor, utf8).c_str());
  if (renderer) set_text_value(registry, key, "OGLRenderer", driver_text(renderer, utf8).c_str());
  if (version) set_text_value(registry, key, "OGLVersion", driver_text(version, utf8).c_str());
}

}  // namespace

std::string driver_text(const char* bytes, bool utf8) {
  std::string text(bytes);
  // Where the system takes 8-bit text as the locale's code page, the
  // driver's bytes go to it as they came, as they always have.
  if (!utf8) return text;
  const auto* at = reinterpret_cast<const unsigned char*>(text.c_str());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_character_length(at + i);
    if (length == 0) text[i] = '?';
    i += length == 0 ? 1 : length;
  }
  return text;
}

void forget_opengl_window_class() { program_module = 0; }

WindowHandle OpenGLTestWindow(OpenGLLayer& layer, const char* window_name, int pixel_format,
                              const PixelFormatDescriptor& descriptor, int x, int y, int width,
                              int height, DeviceContext* dc) {
  *dc = 0;
  if (!program_module && !register_test_window_class(layer)) return 0;

  const WindowHandle window =
      layer.create_window_ex(0, kWindowClassName, window_name, kTestWindowStyle, x, y, width,
                             height, 0, 0, program_module, nullptr);
  if (!window) {
    report_failure(layer, "CreateWindow failed");
    return 0;
  }
  *dc = layer.get_dc(window);
  // Cleared first so that the code printed belongs to SetPixelFormat alone
  // (or to the load of its library).
  layer.set_last_error(0);
  if (!layer.set_pixel_format(*dc, pixel_format, descriptor)) {
    report_failure(layer, "OGL SetPixelFormat(" + std::to_string(pixel_format) + ") failed");
  }
  return window;
}

void OpenGLProbe(OpenGLLayer& layer, Registry& registry, RegistryKey key) {
  const LibraryHandle opengl = layer.load_library("opengl32.dll");
  if (!opengl) {
    report_failure(layer, "LoadLib ogl32.dll failed");
    return;
  }
  // Freed last, once the window and the context made with it are gone.
  const OnScopeExit free_opengl([&] { layer.free_library(opengl); });

  PixelFormatDescriptor descriptor;
  const int pixel_format = choose_pixel_format(layer, &descriptor);
  if (!pixel_format) return;

  OpenGLEntries gl;
  if (!take_entry_points(layer, opengl, &gl)) return;

  DeviceContext window_dc;
  const WindowHandle window = OpenGLTestWindow(layer, "opengl_testwindow", pixel_format, descriptor,
                                               1, 1, 1, 1, &window_dc);
  if (!window) {
    std::cerr << "Error: failed to create OGL test window!\n";
    return;
  }
  const OnScopeExit close_window([&] {
    if (window_dc) layer.release_dc(window, window_dc);
    layer.destroy_window(window);
  });

  const RenderingContext context = layer.wgl_create_context(gl.create_context, window_dc);
  if (!context) {
    report_failure(layer, "Error: wglCreateContext failed");
    return;
  }
  const OnScopeExit delete_context([&] {
    layer.wgl_make_current(gl.make_current, window_dc, 0);
    layer.wgl_delete_context(gl.delete_context, context);
  });

  if (!layer.wgl_make_current(gl.make_current, window_dc, context)) {
    report_failure(layer, "Error: wglMakeCurrent failed");
    return;
  }
  record_driver_strings(layer, gl.get_string, registry, key);
}

void OpenGLProbeApart(OpenGLProbeIsolation& isolation, Registry& registry, RegistryKey key) {
  const IsolatedProbeResult result = isolation.run_probe(kOpenGLCallLimitMs);
  switch (result.end) {
    case IsolatedProbeEnd::kReturned:
      for (const auto& value : result.values) {
        set_text_value(registry, key, value.first.c_str(), value.second.c_str());
      }
      break;
    case IsolatedProbeEnd::kFaulted:
      std::cerr << "Error: the OpenGL driver failed in " << result.call << ", code=0x" << std::hex
                << std::uppercase << std::setw(8) << std::setfill('0') << result.code << std::dec
                << std::nouppercase << std::setfill(' ') << std::endl;
      break;
    case IsolatedProbeEnd::kTimedOut:
      std::cerr << "Error: the OpenGL driver stopped responding in " << result.call << std::endl;
      break;
  }
}

IsolatedProbeResult run_probe_in_this_process(OpenGLLayer& layer) {
  IsolatedProbeResult result;
  StringValueCollector collector(
      [&](const char* name, const std::string& text) { result.values.emplace_back(name, text); });
  OpenGLProbe(layer, collector, 0);
  return result;
}
