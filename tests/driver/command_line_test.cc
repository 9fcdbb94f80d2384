/*
 * Tests how scan_arguments turns option words into CommandLineChoices fields, and the exact text
 * that write_usage prints. The table cases show that option names match in any case and accept
 * either a "-" or a "/" prefix. When graphics options repeat, the later one wins. Graphics and
 * cursor options set only save_unless_stdout, while -save, -lowres and -windowed set
 * save_requested. Other cases check that invalid arguments are reported, one line each, while the
 * valid options beside them still apply.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include "support/process_state.h"

TEST(ScanArguments, OptionsSetTheirChoices) {
  // One row per argument list, giving the fields it must produce; every field not listed must stay
  // at its default.
  struct Case {
    std::vector<std::string> arguments;
    std::int32_t graphics_choice;
    bool save_unless_stdout, save_requested, low_resolution, windowed_given, windowed_value;
  } cases[] = {
      {{}, kGraphicsApiNone, false, false, false, false, false},
      {{"-OGL"}, kGraphicsApiOpenGL, true, false, false, false, false},
      {{"/dx9"}, kGraphicsApiDirect3D9, true, false, false, false, false},
      {{"-DX8"}, kGraphicsApiDirect3D8Chosen, true, false, false, false, false},
      {{"-dx7"}, kGraphicsApiDirect3D8Chosen, true, false, false, false, false},
      {{"-Default"}, kGraphicsApiDefault, true, false, false, false, false},
      {{"-OGL", "-DX9"}, kGraphicsApiDirect3D9, true, false, false, false, false},
      {{"-save"}, kGraphicsApiNone, false, true, false, false, false},
      {{"-lowres"}, kGraphicsApiNone, false, true, true, false, false},
      {{"-windowed"}, kGraphicsApiNone, false, true, true, true, true},
      // The later window mode wins; the resolution flag stays set.
      {{"-windowed", "-fullscreen"}, kGraphicsApiNone, false, true, true, true, false},
      {{"-cursor_off"}, kGraphicsApiNone, true, false, false, false, false},
  };
  // Each row runs alone with its own stderr capture, so an "Invalid argument" line from any row
  // fails the check at the end of that row.
  for (const Case& c : cases) {
    CaptureStderr err;
    const CommandLineChoices choices = scan_arguments(c.arguments);
    // Failures are labelled by the first argument, or "(none)" for the empty list, because a
    // vector cannot be streamed directly.
    const std::string label = c.arguments.empty() ? "(none)" : c.arguments.front();
    EXPECT_EQ(choices.graphics_choice, c.graphics_choice) << label;
    EXPECT_EQ(choices.save_unless_stdout, c.save_unless_stdout) << label;
    EXPECT_EQ(choices.save_requested, c.save_requested) << label;
    EXPECT_EQ(choices.low_resolution, c.low_resolution) << label;
    EXPECT_EQ(choices.windowed_given, c.windowed_given) << label;
    EXPECT_EQ(choices.windowed_value, c.windowed_value) << label;
    EXPECT_FALSE(choices.invalid_argument) << label;
    EXPECT_EQ(err.text(), "");
  }
}

TEST(ScanArguments, SwitchOptions) {
  CaptureStderr err;
  // Mixed-case names and a "/" prefix sit beside plain ones here, so the case-insensitive match is
  // also checked for switch options.
  const CommandLineChoices on =
      scan_arguments({"-show_fps", "-force_sw_midi", "-cursor_on", "-STDOUT", "-noOVERRIDE",
                      "/pickbestres", "-uninstall_activex"});
  EXPECT_TRUE(on.fps_meter_given && on.fps_meter_value);
  EXPECT_TRUE(on.midi_given && on.sw_midi_value);
  EXPECT_TRUE(on.cursor_given && on.cursor_value);
  EXPECT_TRUE(on.write_stdout && on.no_override && on.pick_best_res && on.uninstall_requested);
  // At least one of these switch options sets save_requested itself, because the cursor option
  // only sets save_unless_stdout.
  EXPECT_TRUE(on.save_requested);

  // Each switch has an opposite form that still sets its "given" flag but clears the value, so a
  // later stage can tell "off" apart from "not mentioned".
  const CommandLineChoices off = scan_arguments({"-hide_fps", "-allow_hw_midi", "-cursor_off"});
  EXPECT_TRUE(off.fps_meter_given && !off.fps_meter_value);
  EXPECT_TRUE(off.midi_given && !off.sw_midi_value);
  EXPECT_TRUE(off.cursor_given && !off.cursor_value);
  EXPECT_EQ(err.text(), "");
}

TEST(ScanArguments, ReportsEveryInvalidArgumentWhole) {
  CaptureStderr err;
  // The list covers a bare prefix, an empty word, a missing prefix, a doubled dash, trailing
  // characters and a truncated name; all are rejected rather than partly matched.
  const CommandLineChoices choices =
      scan_arguments({"-", "/", "", "stdout", "--stdout", "-stdout2", "-std", "-windowed", "-x"});
  EXPECT_TRUE(choices.invalid_argument);
  EXPECT_TRUE(choices.windowed_given);  // valid options beside them still scan
  // Each rejected argument is echoed verbatim, in argument order, and "-windowed" is absent
  // because it scanned as valid.
  EXPECT_EQ(err.text(),
            "Invalid argument: -\n"
            "Invalid argument: /\n"
            "Invalid argument: \n"
            "Invalid argument: stdout\n"
            "Invalid argument: --stdout\n"
            "Invalid argument: -stdout2\n"
            "Invalid argument: -std\n"
            "Invalid argument: -x\n");
}

// The usage text must match exactly. It does not list every accepted option: -dx7, -Default,
// -stdout and -pickbestres scan without appearing here.
TEST(Usage, ListsTheDocumentedOptions) {
  std::ostringstream out;
  write_usage(out);
  EXPECT_EQ(out.str(),
            "Syntax: prefgen [options]\n"
            "Options:\n"
            "-OGL:         select OpenGL as the graphics rendering interface\n"
            "-DX9:         select Direct3D 9 as the graphics rendering interface\n"
            "-DX8:         select Direct3D 8 as the graphics rendering interface\n"
            "-cursor_off:  use standard windows mouse cursor\n"
            "-cursor_on:   use custom zindara mouse cursor\n"
            "-lowres:      set the startup screen resolution to 640x480\n"
            "-fullscreen:  use fullscreen mode\n"
            "-windowed:    use windowed mode\n"
            "-show_fps:    show frames/sec perf meter\n"
            "-hide_fps:    do not show frames/sec perf meter\n"
            "-force_sw_midi: force use of software-midi to play midi music\n"
            "-allow_hw_midi: allow use of midi hardware to play midi music, if it exists\n"
            "-NoOverride:  ignore new setting specifications if saved options file exists\n"
            "-save:        save settings to 'useropt' file (default)\n"
            "-uninstall_activex: uninstall zindara activex control\n");
}
