#include "platform/system_library.h"

#include <gtest/gtest.h>

#include "fakes/recording_control_cache_layer.h"

namespace {

using Lines = std::vector<std::string>;

// The control cache fake serves as the system: its "user32.dll" exports
// MessageBoxA alone.
TEST(LibraryOnDemand, LoadsAtTheFirstEntryPointAndFreesOnce) {
  RecordingControlCacheLayer system;
  {
    LibraryOnDemand user32(system, "user32.dll");
    EXPECT_EQ(system.calls, Lines{});
    EXPECT_NE(user32.entry("MessageBoxA"), 0u);
    EXPECT_NE(user32.entry("MessageBoxA"), 0u);
  }
  EXPECT_EQ(system.calls,
            (Lines{"LoadLibraryA user32.dll -> ok", "GetProcAddress MessageBoxA -> ok",
                   "GetProcAddress MessageBoxA -> ok", "FreeLibrary user32.dll"}));

  system.calls.clear();
  { LibraryOnDemand unused(system, "user32.dll"); }
  EXPECT_EQ(system.calls, Lines{});
}

// What cannot be had gives no entry point, and the last-error code of the
// call that failed: the caller reports it as its own call's failure.
TEST(LibraryOnDemand, WhatCannotBeHadLeavesTheFailedCallsCode) {
  struct Case {
    const char* what;
    std::set<std::string> unloadable;
    std::set<std::string> missing;
    std::uint32_t code;
    Lines calls;
  } cases[] = {
      // Each entry point tries the load again, so each reports its own.
      {"no library",
       {"user32.dll"},
       {},
       126,
       {"LoadLibraryA user32.dll -> fail", "GetLastError -> 126", "LoadLibraryA user32.dll -> fail",
        "GetLastError -> 126"}},
      {"no entry point",
       {},
       {"MessageBoxA"},
       127,
       {"LoadLibraryA user32.dll -> ok", "GetProcAddress MessageBoxA -> missing",
        "GetLastError -> 127", "GetProcAddress MessageBoxA -> missing", "GetLastError -> 127",
        "FreeLibrary user32.dll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingControlCacheLayer system;
    system.unloadable = c.unloadable;
    system.missing_entry_points = c.missing;
    {
      LibraryOnDemand user32(system, "user32.dll");
      for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(user32.entry("MessageBoxA"), 0u);
        EXPECT_EQ(system.get_last_error(), c.code);
      }
    }
    EXPECT_EQ(system.calls, c.calls);
  }
}

}  // namespace
