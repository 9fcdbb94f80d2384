// The OpenGL layer's pixel-format calls against a real window's device
// context. Needs a desktop with OpenGL pixel formats; the Wine black-box
// suite runs it on its X display.
#include <windows.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/opengl_layer.h"

namespace {

TEST(Win32OpenGLLayerOnADisplay, PixelFormatsAreDescribedAndSetByTheirIndex) {
  if (!std::getenv("PREFGEN_TEST_DISPLAY")) GTEST_SKIP() << "no display with pixel formats";
  std::unique_ptr<OpenGLLayer> layer = make_system_opengl_layer();
  const LibraryHandle user32 = layer->load_library("user32.dll");
  const LibraryHandle gdi32 = layer->load_library("gdi32.dll");
  ASSERT_NE(user32, 0u);
  ASSERT_NE(gdi32, 0u);
  const ProcAddress get_dc = layer->get_proc_address(user32, "GetDC");
  const ProcAddress release_dc = layer->get_proc_address(user32, "ReleaseDC");
  const ProcAddress describe = layer->get_proc_address(gdi32, "DescribePixelFormat");
  const ProcAddress set_format = layer->get_proc_address(gdi32, "SetPixelFormat");
  const auto create_window = reinterpret_cast<decltype(&CreateWindowExA)>(
      layer->get_proc_address(user32, "CreateWindowExA"));
  const auto destroy_window =
      reinterpret_cast<decltype(&DestroyWindow)>(layer->get_proc_address(user32, "DestroyWindow"));
  const auto get_format =
      reinterpret_cast<decltype(&GetPixelFormat)>(layer->get_proc_address(gdi32, "GetPixelFormat"));
  ASSERT_TRUE(get_dc && release_dc && describe && set_format && create_window && destroy_window &&
              get_format);

  const HWND window = create_window(0, "STATIC", "pixel formats", WS_POPUP, 0, 0, 1, 1, nullptr,
                                    nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  const DeviceContext dc = layer->get_dc(get_dc, reinterpret_cast<WindowHandle>(window));
  ASSERT_NE(dc, 0u);

  // The second format that draws to a window with OpenGL: a neighbour on
  // either side of it could be taken by mistake.
  PixelFormatDescriptor descriptor{};
  const int count = layer->describe_pixel_format(describe, dc, 1, sizeof descriptor, &descriptor);
  ASSERT_GT(count, 2);
  EXPECT_EQ(descriptor.size, sizeof descriptor);
  int chosen = 0, seen = 0;
  for (int index = 1; index <= count && !chosen; ++index) {
    ASSERT_EQ(layer->describe_pixel_format(describe, dc, index, sizeof descriptor, &descriptor),
              count);
    const std::uint32_t wanted = kPfdSupportOpenGL | kPfdDrawToWindow;
    if ((descriptor.flags & wanted) == wanted && ++seen == 2) chosen = index;
  }
  ASSERT_NE(chosen, 0);

  EXPECT_TRUE(layer->set_pixel_format(set_format, dc, chosen, descriptor));
  EXPECT_EQ(get_format(reinterpret_cast<HDC>(dc)), chosen);

  layer->release_dc(release_dc, reinterpret_cast<WindowHandle>(window), dc);
  destroy_window(window);
  layer->free_library(gdi32);
  layer->free_library(user32);
}

}  // namespace
