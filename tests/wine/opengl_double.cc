// A stand-in for the OpenGL driver library, opengl32.dll, loaded by
// prefgen.exe under Wine in the black-box tests. It offers one driver
// pixel format (RGBA, 32 colour and 24 depth bits, double-buffered, for
// windows), answers the pixel-format calls that Wine's gdi32 passes on to
// opengl32, and gives fixed strings. PREFGEN_OPENGL_DOUBLE makes one call
// misbehave: "fault:NAME" writes to address 0 in the call NAME, "hang:NAME"
// never returns from it. wglCreateContext writes a line to its standard
// output and standard error, as drivers that log do: neither may reach the
// run's.

// The system's header declares the exported names as imports: kept apart.
#define wglCreateContext system_wglCreateContext
#define wglMakeCurrent system_wglMakeCurrent
#define wglDeleteContext system_wglDeleteContext
#include <windows.h>
#undef wglCreateContext
#undef wglMakeCurrent
#undef wglDeleteContext

#include <cstring>

namespace {

const char kVendor[] = "Double Vendor";
const char kRenderer[] = "Double Renderer";
const char kVersion[] = "1.1 Double";

int chosen_format = 0;

// Does what the case asks of the call `name`, if anything.
void misbehave_in(const char* name) {
  char wanted[64];
  const DWORD length = GetEnvironmentVariableA("PREFGEN_OPENGL_DOUBLE", wanted, sizeof wanted);
  if (length == 0 || length >= sizeof wanted) return;
  const char* colon = std::strchr(wanted, ':');
  if (!colon || std::strcmp(colon + 1, name) != 0) return;
  if (std::strncmp(wanted, "fault:", 6) == 0) {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  } else if (std::strncmp(wanted, "hang:", 5) == 0) {
    for (;;) Sleep(INFINITE);
  }
}

void write_to(DWORD standard_handle, const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(standard_handle), text, static_cast<DWORD>(std::strlen(text)), &written,
            nullptr);
}

}  // namespace

extern "C" {

__declspec(dllexport) int WINAPI
    wglDescribePixelFormat(HDC, int index, UINT size, PIXELFORMATDESCRIPTOR* descriptor) {
  misbehave_in("wglDescribePixelFormat");
  if (descriptor && index == 1 && size >= sizeof *descriptor) {
    PIXELFORMATDESCRIPTOR format{};
    format.nSize = sizeof format;
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    format.cDepthBits = 24;
    format.iLayerType = PFD_MAIN_PLANE;
    *descriptor = format;
  }
  return 1;
}

__declspec(dllexport) int WINAPI wglChoosePixelFormat(HDC, const PIXELFORMATDESCRIPTOR*) {
  return 1;
}

__declspec(dllexport) int WINAPI wglGetPixelFormat(HDC) { return chosen_format; }

__declspec(dllexport) BOOL WINAPI wglSetPixelFormat(HDC, int index, const PIXELFORMATDESCRIPTOR*) {
  misbehave_in("wglSetPixelFormat");
  if (index != 1) return FALSE;
  chosen_format = index;
  return TRUE;
}

__declspec(dllexport) HGLRC WINAPI wglCreateContext(HDC) {
  write_to(STD_OUTPUT_HANDLE, "opengl32 double: wglCreateContext\n");
  write_to(STD_ERROR_HANDLE, "opengl32 double: wglCreateContext\n");
  misbehave_in("wglCreateContext");
  return reinterpret_cast<HGLRC>(static_cast<INT_PTR>(1));
}

__declspec(dllexport) BOOL WINAPI wglMakeCurrent(HDC, HGLRC) {
  misbehave_in("wglMakeCurrent");
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI wglDeleteContext(HGLRC) {
  misbehave_in("wglDeleteContext");
  return TRUE;
}

__declspec(dllexport) const unsigned char* WINAPI glGetString(unsigned int name) {
  misbehave_in("glGetString");
  switch (name) {
    case 0x1F00:
      return reinterpret_cast<const unsigned char*>(kVendor);
    case 0x1F01:
      return reinterpret_cast<const unsigned char*>(kRenderer);
    case 0x1F02:
      return reinterpret_cast<const unsigned char*>(kVersion);
  }
  return nullptr;
}

}  // extern "C"
