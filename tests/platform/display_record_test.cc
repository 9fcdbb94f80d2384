/*
 * Checks write_display_record against a recording registry. Each run opens the product key for
 * writing, stores the windowed flag and the screen size, then stores GfxApiUsed and closes the
 * key. The probe callback runs only for the OpenGL interface, and it runs between the screen size
 * and GfxApiUsed. A missing key makes the call return false after the failed open, with nothing
 * written and no probe.
 */
#include "platform/display_record.h"

#include <gtest/gtest.h>

#include "fakes/recording_registry.h"
#include "settings/graphics_api.h"

namespace {

// Every run that finds the key logs this line first.
const std::string kOpen = "open SOFTWARE\\Corvane\\Corvane Online\\Zindara write -> ok";

TEST(DisplayRecord, WritesChoiceForEachInterface) {
  struct Case {
    std::int32_t graphics_api;
    const char* gfx_api_used;
    // True only for OpenGL, the one interface whose probe runs.
    bool probe;
  } cases[] = {{kGraphicsApiOpenGL, "1", true},
               {kGraphicsApiDirect3D8, "9", false},
               {kGraphicsApiDefault, "0", false},
               {kGraphicsApiDirect3D9, "10", false},
               {kGraphicsApiNone, "0", false},
               {kGraphicsApiDirect3D8Chosen, "9", false},
               // Values that are no code.
               {6, "0", false},
               {-1, "0", false}};
  // Each case gets a fresh registry, so the expected list is the whole log of that one call.
  for (const Case& c : cases) {
    RecordingRegistry registry;
    registry.add_key(kProductKeyPath);
    bool probed = false;
    EXPECT_TRUE(write_display_record(registry, false, 1024, 768, c.graphics_api, [&](RegistryKey) {
      probed = true;
      registry.calls.push_back("probe");
    }));
    // The string's count is its length without a terminator: "1024x768" has 8 characters.
    std::vector<std::string> expected = {kOpen, "dword UsingWindowedMode 0",
                                         "string LastScreenSize \"1024x768\" 8"};
    // The probe's line falls after the screen size and before GfxApiUsed, which fixes when the
    // callback runs.
    if (c.probe) expected.push_back("probe");
    expected.push_back(std::string("dword GfxApiUsed ") + c.gfx_api_used);
    expected.push_back("close");
    EXPECT_EQ(registry.calls, expected) << c.graphics_api;
    EXPECT_EQ(probed, c.probe);
  }
}

TEST(DisplayRecord, WindowedAndScreenSize) {
  RecordingRegistry registry;
  registry.add_key(kProductKeyPath);
  EXPECT_TRUE(
      write_display_record(registry, true, 640, 480, kGraphicsApiDirect3D9, [](RegistryKey) {}));
  EXPECT_EQ(registry.calls[1], "dword UsingWindowedMode 1");
  // "640x480" has 7 characters, so 7 is logged.
  EXPECT_EQ(registry.calls[2], "string LastScreenSize \"640x480\" 7");
}

TEST(DisplayRecord, MissingKeyWritesNothing) {
  RecordingRegistry registry;
  bool probed = false;
  EXPECT_FALSE(write_display_record(registry, true, 640, 480, kGraphicsApiOpenGL,
                                    [&](RegistryKey) { probed = true; }));
  // Only the failed open is logged; no close follows it.
  EXPECT_EQ(registry.calls, std::vector<std::string>{
                                "open SOFTWARE\\Corvane\\Corvane Online\\Zindara write -> absent"});
  EXPECT_FALSE(probed);
}

}  // namespace
