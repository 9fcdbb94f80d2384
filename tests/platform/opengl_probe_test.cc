/*
 * Drives OpenGLProbe and its helpers against a recording OpenGL layer and a registry whose string
 * writes share the layer's log, so one list shows the order of system calls and stored values. The
 * probe loads the OpenGL library and scans the desktop's pixel formats for the first acceptable
 * one. It then looks up its entry points, registers a test window class once per process, creates
 * a window, sets the format and makes a context current. It reads three driver strings into the
 * open key, then releases everything in reverse. Failure cases check the printed lines and exactly
 * which releases happen. Further tests cover driver_text, the in-process result, and how a probe
 * run apart is reported.
 */
#include "platform/opengl_probe.h"

#include <gtest/gtest.h>

#include "fakes/recording_opengl_isolation.h"
#include "fakes/recording_opengl_layer.h"
#include "fakes/recording_registry.h"
#include "pathlib/path_characters.h"
#include "platform/display_record.h"
#include "support/process_state.h"

namespace {

using Lines = std::vector<std::string>;

// Names passed to glGetString; gl_strings is keyed by them, and the log prints them in lower-case
// hex.
const std::uint32_t kGlVendor = 0x1F00;
const std::uint32_t kGlRenderer = 0x1F01;
const std::uint32_t kGlVersion = 0x1F02;

// A format as DescribePixelFormat fills it in.
PixelFormatDescriptor format(std::uint32_t flags, std::uint8_t pixel_type, std::uint8_t color_bits,
                             std::uint8_t depth_bits) {
  // Unset fields stay zero, so formats built from equal arguments compare equal; other_hardware
  // differs from kHardware by its stencil bits alone.
  PixelFormatDescriptor descriptor{};
  descriptor.size = 40;
  descriptor.version = 1;
  descriptor.flags = flags;
  descriptor.pixel_type = pixel_type;
  descriptor.color_bits = color_bits;
  descriptor.depth_bits = depth_bits;
  return descriptor;
}

// The flags every format the probe takes has.
const std::uint32_t kWanted = kPfdDoubleBuffer | kPfdDrawToWindow | kPfdSupportOpenGL;
// The system's PFD_TYPE_RGBA; the probe refuses only colour-index formats.
const std::uint8_t kPfdTypeRgba = 0;

// Driver-provided, RGBA 32/24.
const PixelFormatDescriptor kHardware = format(kWanted, kPfdTypeRgba, 32, 24);
// The same from the system's generic (software) implementation.
const PixelFormatDescriptor kGeneric = format(kWanted | kPfdGenericFormat, kPfdTypeRgba, 32, 24);

// The OpenGL library, freed as the probe ends.
const Lines kLibrariesFreed = {"FreeLibrary lib"};

// Takes first by value and appends to that copy, so shared lists such as kLibrariesFreed stay
// unchanged.
Lines then(Lines first, const Lines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The calls that release what the probe acquired, in the order made.
Lines releases(const Lines& calls) {
  Lines result;
  // Keeps the log's order and matches by prefix, so making the context current is picked up along
  // with undoing it; expected lists therefore hold both.
  for (const std::string& call : calls) {
    for (const char* name :
         {"ReleaseDC", "wglMakeCurrent", "wglDeleteContext", "DestroyWindow", "FreeLibrary"}) {
      if (call.rfind(name, 0) == 0) result.push_back(call);
    }
  }
  return result;
}

// rfind from position 0 only matches at the start, so this is a starts-with test over the whole
// log.
bool made(const Lines& calls, const std::string& prefix) {
  for (const std::string& call : calls) {
    if (call.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// A registry that also logs its string writes into the layer's call list,
// so one list shows the order of both.
class SharedLogRegistry : public RecordingRegistry {
 public:
  // Holds only a reference; the fixture builds layer_ before registry_, so the list exists first
  // and outlives it.
  explicit SharedLogRegistry(Lines& log) : log_(log) {}
  void set_string_value(RegistryKey key, const char* name, const char* data,
                        std::uint32_t byte_count) override {
    // The base appends its line first, so calls.back() is the line just made.
    RecordingRegistry::set_string_value(key, name, data, byte_count);
    log_.push_back(calls.back());
  }

 private:
  Lines& log_;
};

class OpenGLProbeTest : public ::testing::Test {
 protected:
  OpenGLProbeTest() {
    // Registration is remembered for the whole process; without clearing it, an earlier test's
    // class would keep RegisterClassA out of this log.
    forget_opengl_window_class();
    // Default: one hardware format, found at index 1.
    layer_.formats = {kHardware};
    layer_.gl_strings = {{kGlVendor, "Vendor"}, {kGlRenderer, "Renderer"}, {kGlVersion, "4.6"}};
    registry_.add_key(kProductKeyPath);
    // key_ is opened the way the display record would open it, and the open is then wiped from the
    // log, so tests see only the probe's writes.
    registry_.open_local_machine_key(kProductKeyPath, RegistryAccess::kWrite, &key_);
    registry_.calls.clear();
  }
  // Cleared again so the next test starts unregistered.
  ~OpenGLProbeTest() override { forget_opengl_window_class(); }

  void probe() {
    CaptureStderr err;
    // Both logs are emptied before each run, so loops over cases compare one run at a time.
    layer_.calls.clear();
    registry_.calls.clear();
    OpenGLProbe(layer_, registry_, key_);
    stderr_ = err.text();
  }

  RecordingOpenGLLayer layer_;
  SharedLogRegistry registry_{layer_.calls};
  RegistryKey key_ = 0;
  std::string stderr_;
};

TEST_F(OpenGLProbeTest, SuccessRecordsTheDriverStringsAndReleasesEverything) {
  layer_.formats = {format(kWanted, kPfdTypeColorIndex, 32, 24), kHardware};
  probe();
  EXPECT_EQ(stderr_, "");
  // Index 1 is described twice: once to learn the count (2) and once as the scan's first
  // candidate, which colour-index refuses. The desktop DC is given back before any entry point is
  // looked up.
  EXPECT_EQ(layer_.calls,
            (Lines{
                "LoadLibraryA opengl32.dll",
                "GetDC desktop",
                "DescribePixelFormat desktop-dc 1 40 -> 2",
                "DescribePixelFormat desktop-dc 1 40 -> 2",
                "DescribePixelFormat desktop-dc 2 40 -> 2",
                "ReleaseDC desktop desktop-dc",
                "GetProcAddress lib wglCreateContext",
                "GetProcAddress lib wglDeleteContext",
                "GetProcAddress lib wglMakeCurrent",
                "GetProcAddress lib glGetString",
                "GetModuleHandleA null",
                "LoadIconA 0 32517",
                "LoadCursorA 0 32512",
                "address of DefWindowProcA",
                "RegisterClassA style=0x20 procedure=DefWindowProcA extra=0,0 instance=module "
                "icon=icon cursor=cursor background=0 menu=null class=Test_OpenGLWndClass",
                "CreateWindowExA 0x0 Test_OpenGLWndClass opengl_testwindow 0xecf0000 at 1,1 size "
                "1x1 parent=0 menu=0 instance=module param=null",
                "GetDC window",
                "SetLastError 0",
                "SetPixelFormat window-dc 2 as described",
                "wglCreateContext window-dc",
                "wglMakeCurrent window-dc context",
                "glGetString 0x1f00",
                "glGetString 0x1f01",
                "glGetString 0x1f02",
                "string OGLVendor \"Vendor\" 6",
                "string OGLRenderer \"Renderer\" 8",
                "string OGLVersion \"4.6\" 3",
                "wglMakeCurrent window-dc 0",
                "wglDeleteContext context",
                "ReleaseDC window window-dc",
                "DestroyWindow window",
                "FreeLibrary lib",
            }));
  // The key stays open for the display record's last value.
  EXPECT_EQ(registry_.open_count(), 1u);
}

TEST_F(OpenGLProbeTest, AcceptanceTestOfASingleFormat) {
  // The cases fix the thresholds: 8 colour bits are refused and 9 taken, and 0 depth bits are
  // refused and 1 taken.
  struct Case {
    const char* what;
    PixelFormatDescriptor descriptor;
    bool accepted;
  } cases[] = {
      {"generic implementation", kGeneric, false},
      {"8 colour bits", format(kWanted, kPfdTypeRgba, 8, 24), false},
      {"9 colour bits", format(kWanted, kPfdTypeRgba, 9, 24), true},
      {"no depth buffer", format(kWanted, kPfdTypeRgba, 32, 0), false},
      {"1 depth bit", format(kWanted, kPfdTypeRgba, 32, 1), true},
      {"colour-index", format(kWanted, kPfdTypeColorIndex, 32, 24), false},
      {"single-buffered", format(kWanted & ~kPfdDoubleBuffer, kPfdTypeRgba, 32, 24), false},
      {"not for windows", format(kWanted & ~kPfdDrawToWindow, kPfdTypeRgba, 32, 24), false},
      {"no OpenGL", format(kWanted & ~kPfdSupportOpenGL, kPfdTypeRgba, 32, 24), false},
      // PFD_NEED_PALETTE and PFD_NEED_SYSTEM_PALETTE, which the probe does
      // not look at.
      {"extra flags", format(kWanted | 0x80 | 0x100, kPfdTypeRgba, 16, 16), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Forgotten for each case, since an accepted case before it registered the class.
    forget_opengl_window_class();
    layer_.formats = {c.descriptor};
    probe();
    if (c.accepted) {
      EXPECT_EQ(stderr_, "");
      EXPECT_TRUE(made(layer_.calls, "SetPixelFormat window-dc 1 as described"));
      // Vendor, renderer and version, all three from the fixture.
      EXPECT_EQ(registry_.calls.size(), 3u);
    } else {
      EXPECT_EQ(stderr_, "Error: OGL mode set, but detected no OpenGL hardware support!\n");
      // A refused scan has acquired only the desktop DC and the library, so only these are
      // released.
      EXPECT_EQ(releases(layer_.calls), then({"ReleaseDC desktop desktop-dc"}, kLibrariesFreed));
      // Rejection comes before any entry point is looked up, so no window is made either.
      EXPECT_FALSE(made(layer_.calls, "GetProcAddress lib"));
      EXPECT_TRUE(registry_.calls.empty());
    }
  }
}

TEST_F(OpenGLProbeTest, FirstAcceptableIndexIsUsedAndLaterOnesAreNotDescribed) {
  PixelFormatDescriptor other_hardware = kHardware;
  other_hardware.stencil_bits = 8;
  // Hardware first appears at index 3, and the scan stops there, so the differing hardware format
  // at 7 is never reached.
  layer_.formats = {kGeneric, kGeneric, kHardware,      kGeneric,
                    kGeneric, kGeneric, other_hardware, kGeneric};
  probe();
  EXPECT_TRUE(made(layer_.calls, "DescribePixelFormat desktop-dc 3 40"));
  // No later index is described once one has been accepted.
  EXPECT_FALSE(made(layer_.calls, "DescribePixelFormat desktop-dc 4"));
  EXPECT_FALSE(made(layer_.calls, "DescribePixelFormat desktop-dc 7"));
  EXPECT_TRUE(made(layer_.calls, "SetPixelFormat window-dc 3 as described"));
}

TEST_F(OpenGLProbeTest, DescribePixelFormatFailingGivesTwoLines) {
  // The handles are printed zero-padded to the pointer width, 16 hex digits on 64-bit and 8 on
  // 32-bit, followed by two spaces before GetLastError.
  const std::string prefix =
      std::string("failing OGL Check: DescribePixelFormat returns 0, hWnd: 0x") +
      (sizeof(void*) == 8 ? "0000000000000000 hDC: 0x0000000000000022"
                          : "00000000 hDC: 0x00000022") +
      "  GetLastError=";
  const std::string no_hardware = "Error: OGL mode set, but detected no OpenGL hardware support!\n";
  struct Case {
    std::uint32_t code;
    std::string stderr_text;
  } cases[] = {
      {126, prefix + "ERROR_MOD_NOT_FOUND\n" + no_hardware},
      {2000, prefix + "2000\n" + no_hardware},
      {0, prefix + "0\n" + no_hardware},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    layer_.failures = {{"DescribePixelFormat", c.code}};
    probe();
    EXPECT_EQ(stderr_, c.stderr_text);
    EXPECT_EQ(releases(layer_.calls), then({"ReleaseDC desktop desktop-dc"}, kLibrariesFreed));
    EXPECT_TRUE(registry_.calls.empty());
  }
}

TEST_F(OpenGLProbeTest, EachFailureReportsItsLineAndReleasesWhatWasAcquired) {
  // What a failure after the window is made, but before any context exists, gives back: desktop
  // DC, window DC, window, library.
  const Lines window_released =
      then({"ReleaseDC desktop desktop-dc", "ReleaseDC window window-dc", "DestroyWindow window"},
           kLibrariesFreed);
  // Failures between the scan and the window: the desktop DC was already given back by the scan.
  const Lines after_scan = then({"ReleaseDC desktop desktop-dc"}, kLibrariesFreed);
  const std::string describe_failed =
      std::string("failing OGL Check: DescribePixelFormat returns 0, hWnd: 0x") +
      (sizeof(void*) == 8 ? "0000000000000000 hDC: 0x0000000000000022"
                          : "00000000 hDC: 0x00000022") +
      "  GetLastError=";
  const std::string no_hardware = "Error: OGL mode set, but detected no OpenGL hardware support!\n";
  const std::string no_window = "Error: failed to create OGL test window!\n";
  // failures maps a call to the code it fails with; missing lists entry points whose look-up
  // fails, which is printed with err=127.
  struct Case {
    std::map<std::string, std::uint32_t> failures;
    std::set<std::string> missing;
    std::string stderr_text;
    Lines releases;
  } cases[] = {
      {{{"LoadLibraryA opengl32.dll", 126}}, {}, "LoadLib ogl32.dll failed, err=126\n", {}},
      {{{"GetDC", 1400}}, {}, "failed to get desktop DC!, err=1400\n", kLibrariesFreed},
      {{},
       {"wglCreateContext"},
       "Error: GetProcAddr failed for wglCreateContext, err=127\n",
       after_scan},
      {{}, {"glGetString"}, "Error: GetProcAddr failed for glGetString, err=127\n", after_scan},
      {{{"RegisterClassA", 1410}},
       {},
       "OGL RegisterClass failed, err=1410\n" + no_window,
       after_scan},
      {{{"CreateWindowExA", 1407}}, {}, "CreateWindow failed, err=1407\n" + no_window, after_scan},
      {{{"wglCreateContext", 2000}},
       {},
       "Error: wglCreateContext failed, err=2000\n",
       window_released},
      {{{"wglMakeCurrent", 2004}},
       {},
       "Error: wglMakeCurrent failed, err=2004\n",
       then({"ReleaseDC desktop desktop-dc", "wglMakeCurrent window-dc context",
             "wglMakeCurrent window-dc 0", "wglDeleteContext context", "ReleaseDC window window-dc",
             "DestroyWindow window"},
            kLibrariesFreed)},
      // A window without a device context is destroyed without releasing one.
      {{{"GetDC window", 6}, {"SetPixelFormat", 6}, {"wglCreateContext", 6}},
       {},
       "OGL SetPixelFormat(1) failed, err=6\nError: wglCreateContext failed, err=6\n",
       then({"ReleaseDC desktop desktop-dc", "DestroyWindow window"}, kLibrariesFreed)},
      // A windowing library or entry point that the layer cannot have fails
      // the call with the code of the failed load (126) or look-up (127),
      // and so its step.
      {{{"GetDC", 126}}, {}, "failed to get desktop DC!, err=126\n", kLibrariesFreed},
      {{{"GetDC", 127}}, {}, "failed to get desktop DC!, err=127\n", kLibrariesFreed},
      {{{"DescribePixelFormat", 126}},
       {},
       describe_failed + "ERROR_MOD_NOT_FOUND\n" + no_hardware,
       after_scan},
      {{{"DescribePixelFormat", 127}}, {}, describe_failed + "127\n" + no_hardware, after_scan},
      {{{"DefWindowProcA", 127}},
       {},
       "OGL RegisterClass failed, err=127\n" + no_window,
       after_scan},
      {{{"RegisterClassA", 127}},
       {},
       "OGL RegisterClass failed, err=127\n" + no_window,
       after_scan},
      {{{"CreateWindowExA", 127}}, {}, "CreateWindow failed, err=127\n" + no_window, after_scan},
  };
  // Each case starts with the class forgotten and with the case's own failures and missing entry
  // points.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stderr_text);
    forget_opengl_window_class();
    layer_.failures = c.failures;
    layer_.missing_entry_points = c.missing;
    probe();
    EXPECT_EQ(stderr_, c.stderr_text);
    EXPECT_EQ(releases(layer_.calls), c.releases);
    // No case reaches the driver strings.
    EXPECT_FALSE(made(layer_.calls, "glGetString"));
    // A failed look-up of the window procedure stops before the class is registered, yet prints
    // the RegisterClass line.
    if (c.failures.count("DefWindowProcA")) {
      EXPECT_FALSE(made(layer_.calls, "RegisterClassA"));
    }
    // No failure writes anything to the key.
    EXPECT_TRUE(registry_.calls.empty());
  }
}

// The look-ups run in order: create, delete, make-current, then glGetString. The first missing one
// ends them before the module handle is taken or a window is made.
TEST_F(OpenGLProbeTest, MissingEntryPointStopsTheLookups) {
  layer_.missing_entry_points = {"wglMakeCurrent"};
  probe();
  EXPECT_EQ(stderr_, "Error: GetProcAddr failed for wglMakeCurrent, err=127\n");
  EXPECT_TRUE(made(layer_.calls, "GetProcAddress lib wglMakeCurrent"));
  EXPECT_FALSE(made(layer_.calls, "GetProcAddress lib glGetString"));
  EXPECT_FALSE(made(layer_.calls, "GetModuleHandleA"));
  EXPECT_FALSE(made(layer_.calls, "CreateWindowExA"));
}

// Failures that print a line, or nothing, and still go on through the whole probe.
TEST_F(OpenGLProbeTest, FailuresThatLetTheProbeGoOn) {
  struct Case {
    std::map<std::string, std::uint32_t> failures;
    std::string stderr_text;
    std::string class_fields;
  } cases[] = {
      {{{"GetModuleHandleA", 126}},
       "GetModuleHandle() failed, err=126\n",
       "instance=0 icon=icon cursor=cursor"},
      {{{"SetPixelFormat", 2000}}, "OGL SetPixelFormat(5) failed, err=2000\n", "instance=module"},
      // The code printed is that of the call (or of its failed look-up),
      // cleared before it and not after.
      {{{"SetPixelFormat", 127}}, "OGL SetPixelFormat(5) failed, err=127\n", "instance=module"},
      // Calls whose failure is not looked at today are passed over.
      {{{"LoadIconA", 127}}, "", "instance=module icon=0 cursor=cursor"},
      {{{"LoadCursorA", 127}}, "", "instance=module icon=icon cursor=0"},
      {{{"ReleaseDC", 127}}, "", "instance=module"},
      {{{"DestroyWindow", 127}}, "", "instance=module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stderr_text + c.failures.begin()->first);
    forget_opengl_window_class();
    // Hardware at index 5, so the SetPixelFormat line shows the index it was given.
    layer_.formats = {kGeneric, kGeneric, kGeneric, kGeneric, kHardware};
    layer_.failures = c.failures;
    probe();
    EXPECT_EQ(stderr_, c.stderr_text);
    // The class fields after extra=0,0 are compared as each case lists them; a failed
    // GetModuleHandle leaves the instance as 0.
    EXPECT_TRUE(made(layer_.calls, "RegisterClassA style=0x20 procedure=DefWindowProcA extra=0,0 " +
                                       c.class_fields));
    EXPECT_TRUE(made(layer_.calls, "SetLastError 0"));
    // Even after SetPixelFormat fails, the context is still created.
    EXPECT_TRUE(made(layer_.calls, "wglCreateContext window-dc"));
    // All three strings are still written.
    EXPECT_EQ(registry_.calls.size(), 3u);
    // Every resource is still given back in full, in the same order as on success.
    EXPECT_EQ(releases(layer_.calls),
              then({"ReleaseDC desktop desktop-dc", "wglMakeCurrent window-dc context",
                    "wglMakeCurrent window-dc 0", "wglDeleteContext context",
                    "ReleaseDC window window-dc", "DestroyWindow window"},
                   kLibrariesFreed));
  }
}

TEST_F(OpenGLProbeTest, AbsentStringsKeepTheirValuesAndEmptyOnesAreWritten) {
  struct Case {
    std::map<std::uint32_t, std::string> strings;
    Lines writes;
  } cases[] = {
      {{{kGlVendor, "V"}, {kGlVersion, "1.1"}},
       {"string OGLVendor \"V\" 1", "string OGLVersion \"1.1\" 3"}},
      {{{kGlVendor, ""}, {kGlRenderer, "R"}, {kGlVersion, ""}},
       {"string OGLVendor \"\" 0", "string OGLRenderer \"R\" 1", "string OGLVersion \"\" 0"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // OGLRenderer is preset to "earlier" with its terminator, 8 bytes. A string the driver does
    // not give is not written, so the old value stays; an empty string is written with length 0.
    registry_.put_data(kProductKeyPath, "OGLRenderer", std::string("earlier\0", 8));
    layer_.gl_strings = c.strings;
    probe();
    EXPECT_EQ(stderr_, "");
    // Writes come in vendor, renderer, version order, only for the strings present; the empty map
    // writes nothing.
    EXPECT_EQ(registry_.calls, c.writes);
    if (!c.strings.count(kGlRenderer)) {
      EXPECT_EQ(registry_.data(kProductKeyPath, "OGLRenderer"), std::string("earlier\0", 8));
    }
  }
}

TEST(DriverText, UnderUtf8EveryByteOutsideACharacterIsAQuestionMark) {
  struct Case {
    const char* driver;
    const char* stored;
  } cases[] = {
      {"4.6.0 NVIDIA 531.79", "4.6.0 NVIDIA 531.79"},
      // Well-formed UTF-8 of two, three and four bytes stays as it is.
      {"\xd0\x9f\xd1\x83 \xe6\x95\xb0 \xf0\x9f\x8e\xae \xf4\x8f\xbf\xbf",
       "\xd0\x9f\xd1\x83 \xe6\x95\xb0 \xf0\x9f\x8e\xae \xf4\x8f\xbf\xbf"},
      // The Western code page's (R), and Japanese 932's ァ (83 41).
      {"Corp\xae", "Corp?"},
      {"\x83\x41", "?A"},
      // A character cut short, at the end and before another.
      {"x\xe6\x95", "x??"},
      {"\xd0\xd0\x9f", "?\xd0\x9f"},
      // Forms UTF-8 forbids: overlong, a surrogate, past U+10FFFF, a byte
      // that never occurs.
      {"\xc0\xaf\xe0\x80\xaf\xf0\x8f\xbf\xbf", "?????????"},
      {"\xed\xa0\x80", "???"},
      {"\xf4\x90\x80\x80", "????"},
      {"\xff", "?"},
  };
  for (const Case& c : cases) {
    const std::string driver = c.driver;
    EXPECT_EQ(driver_text(c.driver, true), c.stored) << testing::PrintToString(driver);
    // In the locale's code page the bytes are the driver's, as given.
    EXPECT_EQ(driver_text(c.driver, false), driver) << testing::PrintToString(driver);
  }
}

// Neither Linux nor the test program (it carries no manifest) takes 8-bit
// text as UTF-8: the probe stores the driver's bytes as they came.
TEST_F(OpenGLProbeTest, DriverStringsKeepTheirBytesOutsideUtf8) {
  // Under a UTF-8 code page the 0xae byte would become '?', and the expected line would not hold.
  ASSERT_FALSE(ansi_code_page_is_utf8());
  layer_.gl_strings = {{kGlVendor, "Corp\xae"}};
  probe();
  // Five bytes are stored, the last one as the driver gave it.
  EXPECT_EQ(registry_.calls, Lines({"string OGLVendor \"Corp\xae\" 5"}));
}

TEST_F(OpenGLProbeTest, TestWindowClassIsRegisteredOncePerProcess) {
  const PixelFormatDescriptor descriptor = kHardware;
  DeviceContext dc = 1;
  layer_.formats = {kHardware};
  // The first call registers the class and returns the window, with its DC through the
  // out-parameter.
  EXPECT_EQ(OpenGLTestWindow(layer_, "first", 1, descriptor, 1, 2, 3, 4, &dc),
            RecordingOpenGLLayer::kWindow);
  EXPECT_EQ(dc, RecordingOpenGLLayer::kWindowDc);
  layer_.calls.clear();
  EXPECT_EQ(OpenGLTestWindow(layer_, "second", 1, descriptor, 1, 1, 1, 1, &dc),
            RecordingOpenGLLayer::kWindow);
  // Neither the module handle nor the class is taken again.
  EXPECT_EQ(layer_.calls,
            (Lines{"CreateWindowExA 0x0 Test_OpenGLWndClass second 0xecf0000 at 1,1 size 1x1 "
                   "parent=0 menu=0 instance=module param=null",
                   "GetDC window", "SetLastError 0", "SetPixelFormat window-dc 1 as described"}));

  // Once forgotten, the class is registered again, even though creating the window then fails and
  // 0 is returned.
  forget_opengl_window_class();
  layer_.calls.clear();
  layer_.failures = {{"CreateWindowExA", 1407}};
  {
    CaptureStderr err;
    EXPECT_EQ(OpenGLTestWindow(layer_, "third", 1, descriptor, 1, 1, 1, 1, &dc), 0u);
    EXPECT_EQ(err.text(), "CreateWindow failed, err=1407\n");
  }
  // The DC out-parameter is set to 0 when no window was made.
  EXPECT_EQ(dc, 0u);
  EXPECT_TRUE(made(layer_.calls, "RegisterClassA"));
}

TEST_F(OpenGLProbeTest, DisplayRecordWritesTheProbeValuesBeforeTheInterface) {
  struct Case {
    bool library_loads;
    Lines writes;
  } cases[] = {
      {true,
       {"open SOFTWARE\\Corvane\\Corvane Online\\Zindara write -> ok", "dword UsingWindowedMode 1",
        "string LastScreenSize \"1024x768\" 8", "string OGLVendor \"Vendor\" 6",
        "string OGLRenderer \"Renderer\" 8", "string OGLVersion \"4.6\" 3", "dword GfxApiUsed 1",
        "close"}},
      {false,
       {"open SOFTWARE\\Corvane\\Corvane Online\\Zindara write -> ok", "dword UsingWindowedMode 1",
        "string LastScreenSize \"1024x768\" 8", "dword GfxApiUsed 1", "close"}},
  };
  for (const Case& c : cases) {
    forget_opengl_window_class();
    registry_.calls.clear();
    layer_.failures.clear();
    // A failed library load prints its line and writes no strings, but the record still ends with
    // GfxApiUsed and the close.
    if (!c.library_loads) layer_.failures["LoadLibraryA opengl32.dll"] = 126;
    CaptureStderr err;
    // Interface 0 here is the one that probes and records 1. The probe works with the key the
    // record opened, so its strings land between the screen size and GfxApiUsed.
    EXPECT_TRUE(write_display_record(registry_, true, 1024, 768, 0, [&](RegistryKey key) {
      OpenGLProbe(layer_, registry_, key);
    }));
    EXPECT_EQ(registry_.calls, c.writes);
  }
}

TEST_F(OpenGLProbeTest, ProbeInThisProcessGivesBackWhatItWouldStore) {
  CaptureStderr err;
  // With no renderer string, values hold only the vendor and the version, in that order.
  layer_.gl_strings.erase(kGlRenderer);
  const IsolatedProbeResult result = run_probe_in_this_process(layer_);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(result.end, IsolatedProbeEnd::kReturned);
  EXPECT_EQ(result.values, (std::vector<std::pair<std::string, std::string>>{
                               {"OGLVendor", "Vendor"}, {"OGLVersion", "4.6"}}));
  // In this process nothing goes to the registry; the values are given back instead.
  EXPECT_TRUE(registry_.calls.empty());
  // The library is still freed last.
  EXPECT_EQ(layer_.calls.back(), "FreeLibrary lib");
}

// The run's side of a probe run apart: what it stores and prints for each
// way the probe can end, inside the display record's writes.
TEST(OpenGLProbeApart, EachEndGivesItsLineAndOnlyAReturnedProbeStoresValues) {
  using End = IsolatedProbeEnd;
  const std::vector<std::pair<std::string, std::string>> found = {
      {"OGLVendor", "V"}, {"OGLRenderer", "R"}, {"OGLVersion", "4.6"}};
  const Lines before = {"open SOFTWARE\\Corvane\\Corvane Online\\Zindara write -> ok",
                        "dword UsingWindowedMode 0", "string LastScreenSize \"640x480\" 7"};
  const Lines after = {"dword GfxApiUsed 1", "close"};
  // A fault prints the call and its code as 0x and eight upper-case hex digits, 0 as 0x00000000. A
  // timeout names only the call. A returned probe adds no line of its own.
  struct Case {
    IsolatedProbeResult result;
    std::string stderr_text;
    Lines stored;
  } cases[] = {
      {{End::kReturned, "", 0, found},
       "",
       {"string OGLVendor \"V\" 1", "string OGLRenderer \"R\" 1", "string OGLVersion \"4.6\" 3"}},
      {{End::kReturned, "", 0, {{"OGLVersion", ""}}}, "", {"string OGLVersion \"\" 0"}},
      // A probe that returned after a failure of its own: its line alone.
      {{End::kReturned, "", 0, {}}, "Error: wglMakeCurrent failed, err=2004\n", {}},
      {{End::kFaulted, "wglCreateContext", 0xC0000005, {}},
       "Error: the OpenGL driver failed in wglCreateContext, code=0xC0000005\n",
       {}},
      // Values a probe reported before it failed are not stored.
      {{End::kFaulted, "glGetString", 0xC000001D, found},
       "Error: the OpenGL driver failed in glGetString, code=0xC000001D\n",
       {}},
      {{End::kFaulted, "FreeLibrary", 0, found},
       "Error: the OpenGL driver failed in FreeLibrary, code=0x00000000\n",
       {}},
      {{End::kTimedOut, "wglMakeCurrent", 0, found},
       "Error: the OpenGL driver stopped responding in wglMakeCurrent\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stderr_text);
    RecordingRegistry registry;
    registry.add_key(kProductKeyPath);
    RecordingOpenGLIsolation isolation;
    // The isolation fake hands back this result rather than running a probe.
    isolation.result = c.result;
    // The probe's own lines pass as it wrote them.
    if (c.result.end == End::kReturned) isolation.probe_text = c.stderr_text;
    CaptureStderr err;
    EXPECT_TRUE(write_display_record(registry, false, 640, 480, 0, [&](RegistryKey key) {
      OpenGLProbeApart(isolation, registry, key);
    }));
    // A later number on the stream is decimal again.
    std::cerr << 26 << "\n";
    // Only the probe's own text, or the run's one line about how it ended, comes before the 26.
    EXPECT_EQ(err.text(), c.stderr_text + "26\n");
    // Values are stored between the screen size and GfxApiUsed, and only for a probe that
    // returned.
    EXPECT_EQ(registry.calls, then(then(before, c.stored), after));
    // Exactly one run is asked for, with the time limit kOpenGLCallLimitMs.
    EXPECT_EQ(isolation.limits, std::vector<std::uint32_t>{kOpenGLCallLimitMs});
  }
}

}  // namespace
