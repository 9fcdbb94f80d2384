/*
 * Runs the whole program through run(), with a Platform built from a recording registry and two
 * lambdas: one counts OpenGL probe runs, and the other records control removals and returns a
 * chosen result. Each test checks, for one set of arguments, the exit status, the document printed
 * to the stream, the saved "useropt" file in the scratch config directory, and the registry calls.
 * UserSettings is a process-wide instance that the tests delete between runs, relying on
 * get_instance to build a fresh one. That way each run starts from a clean record and reloads the
 * saved file.
 */
#include "driver/run.h"

#include <optional>

#include <gtest/gtest.h>

#include "fakes/recording_registry.h"
#include "platform/display_record.h"
#include "settings/graphics_api.h"
#include "settings/search_path.h"
#include "settings/user_settings.h"
#include "support/process_state.h"
#include "support/saved_options.h"
#include "support/scratch_files.h"

namespace {

// A run in a scratch directory whose "config" folder is the search path, with
// the product key present in a recording registry.
class RunTest : public ::testing::Test {
 protected:
  // CONFIG_PATH points the search path at the scratch folder. The cached search path is dropped
  // after the variables change, so the new value is read.
  RunTest() {
    make_dirs(config_dir());
    env_.set("CONFIG_PATH", config_dir());
    env_.unset("CONFIG_CONFIG");
    forget_config_search_path();
    registry_.add_key(kProductKeyPath);
  }

  // Frees the settings instance so the next test builds its own, and drops the cached search path
  // so it does not point at this test's removed scratch directory.
  ~RunTest() override {
    delete &UserSettings::get_instance();
    forget_config_search_path();
  }

  std::string config_dir() const { return dir_.file("config"); }
  std::string saved_path() const { return config_dir() + "/useropt"; }
  void save_options(const SavedOptions& options) { write_bytes(saved_path(), options.bytes()); }

  // Stdout and stderr are captured separately, so tests can check the document and the error text
  // independently of the exit status.
  int run_with(const std::vector<std::string>& arguments) {
    CaptureStderr err;
    std::ostringstream out;
    const int status = run(arguments, out, platform_);
    document_ = out.str();
    stderr_ = err.text();
    return status;
  }

  UserSettings& record() { return UserSettings::get_instance(); }

  ScratchDir dir_;
  ScopedEnv env_;
  RecordingRegistry registry_;
  int probe_runs_ = 0;
  std::vector<std::string> removals_;
  bool removal_result_ = true;
  // The probe callback ignores its key and only counts calls. The removal callback logs "file
  // class_id" and returns removal_result_, so tests can make removal succeed or fail.
  Platform platform_{registry_, [this](RegistryKey) { ++probe_runs_; },
                     [this](const char* file, const char* class_id) {
                       removals_.push_back(std::string(file) + " " + class_id);
                       return removal_result_;
                     }};
  std::string document_;
  std::string stderr_;
};

TEST_F(RunTest, NoArgumentsLoadsButSavesAndPrintsNothing) {
  save_options(SavedOptions{});
  // Seeded with "old", so that a rewrite of this log shows the saved options file was loaded even
  // though nothing else is output.
  write_bytes(dir_.file("readlog.txt"), "old");
  EXPECT_EQ(run_with({}), 0);
  EXPECT_EQ(document_, "");
  EXPECT_TRUE(registry_.calls.empty());
  EXPECT_NE(read_bytes(dir_.file("readlog.txt")), "old");  // the saved file was read
}

// Options that change a stored setting save. Those that save only without -stdout (graphics and
// cursor) stop saving beside it, while -windowed asks for a save outright. -NoOverride and
// -pickbestres alone never save.
TEST_F(RunTest, WhichRunsSave) {
  struct Case {
    std::vector<std::string> arguments;
    bool saves;
  } cases[] = {
      {{"-save"}, true},
      {{"-lowres"}, true},
      {{"-fullscreen"}, true},
      {{"-windowed"}, true},
      {{"-show_fps"}, true},
      {{"-hide_fps"}, true},
      {{"-force_sw_midi"}, true},
      {{"-allow_hw_midi"}, true},
      {{"-DX9"}, true},
      {{"-cursor_on"}, true},
      {{"-DX9", "-stdout"}, false},
      {{"-cursor_off", "-stdout"}, false},
      {{"-stdout"}, false},
      {{"-NoOverride"}, false},
      {{"-pickbestres"}, false},
      {{"-windowed", "-stdout"}, true},
  };
  for (const Case& c : cases) {
    // Removing the file and the settings instance makes each case start with no saved file, so any
    // non-empty file afterwards was written by that run.
    std::remove(saved_path().c_str());
    delete &UserSettings::get_instance();
    run_with(c.arguments);
    EXPECT_EQ(!read_bytes(saved_path()).empty(), c.saves) << c.arguments.front();
  }
}

TEST_F(RunTest, SavedFileHoldsEveryAppliedChoice) {
  EXPECT_EQ(
      run_with({"-DX9", "-windowed", "-show_fps", "-allow_hw_midi", "-cursor_off", "-stdout"}), 0);
  SavedOptions expected;
  expected.driver = kGraphicsApiDirect3D9;
  expected.res = 0;
  expected.windowed = true;
  expected.fps = true;
  expected.sw_midi = false;
  // The cursor option asks for no save beside -stdout, but the save that
  // -windowed asks for carries it.
  expected.cursor = false;
  // The whole saved file is compared byte for byte, so every field must match, not only the ones
  // the arguments touched.
  EXPECT_EQ(read_bytes(saved_path()), expected.bytes());
}

// With -NoOverride, an existing saved file keeps its driver unless that driver is the default. The
// cursor option is never applied under -NoOverride, and a save happens only when no file existed
// before.
TEST_F(RunTest, NoOverrideKeepsSavedChoices) {
  const std::int32_t opengl = kGraphicsApiOpenGL, dx9 = kGraphicsApiDirect3D9,
                     default_api = kGraphicsApiDefault;
  const std::nullopt_t no_file = std::nullopt;
  struct Case {
    const char* label;
    std::optional<std::int32_t> saved_driver;
    std::vector<std::string> arguments;
    std::int32_t driver;
    bool cursor;
    bool saves;
  } cases[] = {
      {"saved DX9 stays", dx9, {"-NoOverride", "-OGL"}, dx9, true, false},
      {"saved default is replaced", default_api, {"-NoOverride", "-OGL"}, opengl, true, false},
      {"no file: choice applies", no_file, {"-NoOverride", "-OGL"}, opengl, true, true},
      {"cursor never applies", dx9, {"-NoOverride", "-cursor_off"}, dx9, true, false},
      {"cursor ignored, no file", no_file, {"-NoOverride", "-cursor_off"}, default_api, true, true},
      {"save only without file", dx9, {"-NoOverride", "-save"}, dx9, true, false},
      {"without NoOverride all applies", dx9, {"-OGL", "-cursor_off"}, opengl, false, true},
  };
  for (const Case& c : cases) {
    std::remove(saved_path().c_str());
    delete &UserSettings::get_instance();
    std::string before;
    if (c.saved_driver) {
      SavedOptions options;
      // The saved driver is narrowed to a byte before it is stored in the options.
      options.driver = static_cast<std::uint8_t>(*c.saved_driver);
      save_options(options);
      before = read_bytes(saved_path());
    }
    EXPECT_EQ(run_with(c.arguments), 0) << c.label;
    EXPECT_EQ(record()._driver, c.driver) << c.label;
    EXPECT_EQ(record()._custom_mousecursor_enabled, c.cursor) << c.label;
    const std::string after = read_bytes(saved_path());
    if (c.saves) {
      // A fresh save is checked only by its size, 33 bytes; otherwise the file must be
      // byte-identical to what was written before the run.
      EXPECT_EQ(after.size(), 33u) << c.label;
    } else {
      EXPECT_EQ(after, before) << c.label;
    }
  }
}

// -NoOverride keeps window mode out of the saved file, but the printed document still reflects it.
TEST_F(RunTest, NoOverrideStillShowsWindowModeInTheDocument) {
  save_options(SavedOptions{});
  const std::string before = read_bytes(saved_path());
  EXPECT_EQ(run_with({"-NoOverride", "-windowed", "-stdout"}), 0);
  EXPECT_NE(document_.find("fullscreen #f\n"), std::string::npos);
  EXPECT_NE(document_.find("win-size 640 480\n"), std::string::npos);
  EXPECT_EQ(read_bytes(saved_path()), before);
}

// One bad argument stops the run with status 1 before anything acts: no document, no save, no
// registry call and no removal, even though -uninstall_activex is present.
TEST_F(RunTest, InvalidArgumentEndsWithUsageAndChangesNothing) {
  save_options(SavedOptions{});
  const std::string before = read_bytes(saved_path());
  EXPECT_EQ(run_with({"-windowed", "-bogus", "-save", "-stdout", "-uninstall_activex", "x"}), 1);
  EXPECT_EQ(document_, "");
  EXPECT_EQ(read_bytes(saved_path()), before);
  EXPECT_TRUE(registry_.calls.empty());
  EXPECT_TRUE(removals_.empty());
  EXPECT_EQ(stderr_.rfind(
                "Invalid argument: -bogus\nInvalid argument: x\nSyntax: prefgen [options]\n", 0),
            0u);
  // Equal first and last positions, with presence already shown above, mean the usage text is
  // printed exactly once.
  EXPECT_EQ(stderr_.find("Syntax:"), stderr_.rfind("Syntax:"));
}

// Uninstall makes the run do only the removal: no document, no saved file and no window mode,
// whatever else is asked for. The exit status follows the removal result, 0 on success and 1 on
// failure.
TEST_F(RunTest, UninstallRunsOnlyTheRemoval) {
  for (bool removed : {true, false}) {
    removals_.clear();
    removal_result_ = removed;
    EXPECT_EQ(run_with({"-uninstall_activex", "-save", "-windowed", "-stdout"}), removed ? 0 : 1);
    EXPECT_EQ(removals_,
              std::vector<std::string>{"zdinst.dll 5E1F7A3C-9B24-4D86-A0C3-7F2B91D4E6A8"});
    EXPECT_EQ(document_, "");
    EXPECT_EQ(read_bytes(saved_path()), "");
    EXPECT_FALSE(record()._bUseWindowedMode);
  }
}

// The registry writes must come in this exact order, from open to close. The "7" is the byte count
// of "640x480". No probe runs for a Direct3D choice.
TEST_F(RunTest, StdoutWritesDocumentThenDisplayRecord) {
  EXPECT_EQ(run_with({"-DX9", "-windowed", "-stdout"}), 0);
  EXPECT_EQ(document_.rfind("#\n# constant config settings\n", 0), 0u);
  EXPECT_EQ(registry_.calls, (std::vector<std::string>{
                                 "open SOFTWARE\\Corvane\\Corvane Online\\Zindara write -> ok",
                                 "dword UsingWindowedMode 1", "string LastScreenSize \"640x480\" 7",
                                 "dword GfxApiUsed 10", "close"}));
  EXPECT_EQ(probe_runs_, 0);
}

// A registry without the product key gives status 7, yet the whole document is still printed.
// "server-type prod\n" is 17 bytes, so a distance of 17 from its last position to the end proves
// it is the final line.
TEST_F(RunTest, MissingProductKeyGivesStatus7AfterTheWholeDocument) {
  RecordingRegistry empty;
  Platform platform{empty, platform_.probe_opengl, platform_.remove_browser_control};
  std::ostringstream out;
  CaptureStderr err;
  EXPECT_EQ(run({"-stdout"}, out, platform), 7);
  EXPECT_EQ(out.str().size() - out.str().rfind("server-type prod\n"), 17u);
  EXPECT_EQ(err.text(), "");
}

// Only an OpenGL choice runs the probe, exactly once, and the document then names the OpenGL
// display module.
TEST_F(RunTest, ProbeRunsForOpenGLOnly) {
  EXPECT_EQ(run_with({"-OGL", "-stdout"}), 0);
  EXPECT_EQ(probe_runs_, 1);
  EXPECT_NE(document_.find("load-display vexagl\n"), std::string::npos);
}

// The best-resolution line appears only when no saved file exists. The instance is deleted before
// the second run so the new file is loaded.
TEST_F(RunTest, PickBestResOnlyWithoutSavedFile) {
  run_with({"-pickbestres", "-stdout"});
  EXPECT_NE(document_.find("pick-best-screenres #t\n"), std::string::npos);
  delete &UserSettings::get_instance();
  save_options(SavedOptions{});
  run_with({"-pickbestres", "-stdout"});
  EXPECT_EQ(document_.find("pick-best-screenres"), std::string::npos);
}

}  // namespace
