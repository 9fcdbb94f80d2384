// The OpenGL layer's windowing and pixel-format calls on a real desktop:
// made without any library loaded by the caller, since the layer loads
// user32.dll and gdi32.dll itself. Needs a desktop with OpenGL pixel
// formats; the Wine black-box suite runs it on its X display.
#include <windows.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/opengl_layer.h"

namespace {

TEST(Win32OpenGLLayer, LastErrorPassesThrough) {
  std::unique_ptr<OpenGLLayer> layer = make_system_opengl_layer();
  for (std::uint32_t code : {static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER), 0u}) {
    layer->set_last_error(code);
    EXPECT_EQ(layer->get_last_error(), code);
  }
}

TEST(Win32OpenGLLayerOnADisplay, WindowsAndPixelFormatsThroughTheLayerAlone) {
  if (!std::getenv("PREFGEN_TEST_DISPLAY")) GTEST_SKIP() << "no display with pixel formats";
  std::unique_ptr<OpenGLLayer> layer = make_system_opengl_layer();

  const DeviceContext desktop = layer->get_dc(0);
  ASSERT_NE(desktop, 0u);
  PixelFormatDescriptor descriptor{};
  const int count = layer->describe_pixel_format(desktop, 1, sizeof descriptor, &descriptor);
  layer->release_dc(0, desktop);
  // A context given back is handed out again; one still held would not be.
  const DeviceContext again = layer->get_dc(0);
  EXPECT_EQ(again, desktop);
  layer->release_dc(0, again);
  ASSERT_GT(count, 2);
  EXPECT_EQ(descriptor.size, sizeof descriptor);

  WindowClass window_class{};
  window_class.procedure = layer->default_window_procedure();
  window_class.instance = layer->get_module_handle(nullptr);
  window_class.icon = layer->load_icon(0, 32517);      // IDI_WINLOGO
  window_class.cursor = layer->load_cursor(0, 32512);  // IDC_ARROW
  window_class.class_name = "prefgen layer test";
  ASSERT_NE(window_class.procedure, 0u);
  // IDC_ARROW and IDI_APPLICATION share a number: only the kind tells them
  // apart.
  for (const auto& [image, is_icon] :
       {std::pair{window_class.icon, TRUE}, std::pair{window_class.cursor, FALSE}}) {
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(reinterpret_cast<HICON>(image), &info));
    EXPECT_EQ(info.fIcon, is_icon);
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
  }
  ASSERT_NE(layer->register_class(window_class), 0u);

  // A failing call leaves its own code: the layer's loading, done before
  // the call, does not overwrite it.
  EXPECT_EQ(layer->register_class(window_class), 0u);
  EXPECT_EQ(layer->get_last_error(), static_cast<std::uint32_t>(ERROR_CLASS_ALREADY_EXISTS));
  EXPECT_EQ(layer->create_window_ex(0, "no such class", "", WS_POPUP, 0, 0, 1, 1, 0, 0,
                                    window_class.instance, nullptr),
            0u);
  // Windows says the class cannot be found, Wine that it does not exist.
  const std::uint32_t no_class = layer->get_last_error();
  EXPECT_TRUE(no_class == ERROR_CANNOT_FIND_WND_CLASS || no_class == ERROR_CLASS_DOES_NOT_EXIST)
      << no_class;

  const WindowHandle window =
      layer->create_window_ex(0, window_class.class_name, "pixel formats", WS_POPUP, 0, 0, 1, 1, 0,
                              0, window_class.instance, nullptr);
  ASSERT_NE(window, 0u);
  const DeviceContext dc = layer->get_dc(window);
  ASSERT_NE(dc, 0u);

  // The second format that draws to a window with OpenGL: a neighbour on
  // either side of it could be taken by mistake.
  int chosen = 0, seen = 0;
  for (int index = 1; index <= count && !chosen; ++index) {
    ASSERT_EQ(layer->describe_pixel_format(dc, index, sizeof descriptor, &descriptor), count);
    const std::uint32_t wanted = kPfdSupportOpenGL | kPfdDrawToWindow;
    if ((descriptor.flags & wanted) == wanted && ++seen == 2) chosen = index;
  }
  ASSERT_NE(chosen, 0);
  EXPECT_TRUE(layer->set_pixel_format(dc, chosen, descriptor));
  // Read back with the system's own call, from outside the layer.
  const LibraryHandle gdi32 = layer->load_library("gdi32.dll");
  const auto get_format =
      reinterpret_cast<decltype(&GetPixelFormat)>(layer->get_proc_address(gdi32, "GetPixelFormat"));
  ASSERT_TRUE(get_format);
  EXPECT_EQ(get_format(reinterpret_cast<HDC>(dc)), chosen);
  layer->free_library(gdi32);

  layer->release_dc(window, dc);
  layer->destroy_window(window);
  // A destroyed window has no device context.
  EXPECT_EQ(layer->get_dc(window), 0u);
}

// What the layer hands the system, read back from the class and the window
// through user32's own calls: every field of the class, and a top-level
// window (not a message-only one) with the styles, place and name given.
TEST(Win32OpenGLLayerOnADisplay, ClassAndWindowReadBack) {
  if (!std::getenv("PREFGEN_TEST_DISPLAY")) GTEST_SKIP() << "no display to make windows on";
  std::unique_ptr<OpenGLLayer> layer = make_system_opengl_layer();
  WindowClass window_class{};
  window_class.style = CS_OWNDC | CS_DBLCLKS;
  window_class.procedure = layer->default_window_procedure();
  window_class.class_extra = 8;
  window_class.window_extra = 16;
  window_class.instance = layer->get_module_handle(nullptr);
  window_class.icon = layer->load_icon(0, 32517);      // IDI_WINLOGO
  window_class.cursor = layer->load_cursor(0, 32512);  // IDC_ARROW
  window_class.background = COLOR_BTNFACE + 1;
  window_class.menu_name = "read back menu";
  window_class.class_name = "prefgen read back";
  ASSERT_NE(layer->register_class(window_class), 0u);
  const WindowHandle made = layer->create_window_ex(WS_EX_TOOLWINDOW, window_class.class_name,
                                                    "read back", WS_POPUP | WS_DISABLED, 3, 5, 7,
                                                    11, 0, 0, window_class.instance, nullptr);
  ASSERT_NE(made, 0u);
  const HWND window = reinterpret_cast<HWND>(made);

  struct Field {
    int index;
    std::uintptr_t registered;
  } fields[] = {
      {GCL_STYLE, window_class.style},
      {GCL_CBCLSEXTRA, 8},
      {GCL_CBWNDEXTRA, 16},
      {GCLP_HMODULE, window_class.instance},
      {GCLP_HICON, window_class.icon},
      {GCLP_HCURSOR, window_class.cursor},
      {GCLP_HBRBACKGROUND, window_class.background},
      {GCLP_WNDPROC, window_class.procedure},
  };
  for (const Field& field : fields) {
    EXPECT_EQ(static_cast<std::uintptr_t>(GetClassLongPtrA(window, field.index)), field.registered)
        << field.index;
  }
  const char* menu = reinterpret_cast<const char*>(GetClassLongPtrA(window, GCLP_MENUNAME));
  EXPECT_STREQ(menu, "read back menu");
  char text[64] = "";
  GetClassNameA(window, text, sizeof text);
  EXPECT_STREQ(text, "prefgen read back");

  EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
  EXPECT_EQ(GetWindowLongPtrA(window, GWL_STYLE) & (WS_POPUP | WS_DISABLED),
            WS_POPUP | WS_DISABLED);
  EXPECT_EQ(GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW);
  RECT place{};
  ASSERT_TRUE(GetWindowRect(window, &place));
  EXPECT_EQ((std::vector<LONG>{place.left, place.top, place.right, place.bottom}),
            (std::vector<LONG>{3, 5, 10, 16}));
  text[0] = '\0';
  GetWindowTextA(window, text, sizeof text);
  EXPECT_STREQ(text, "read back");
  layer->destroy_window(made);
}

}  // namespace
