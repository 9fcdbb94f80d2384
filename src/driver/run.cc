/*
 * Carries out one run. It scans the arguments and loads the options record. It then reports bad
 * arguments, or removes the browser control, or applies the choices and saves when asked. Under
 * -stdout it also writes the configuration document and a display record. The order of these
 * checks decides precedence: an invalid argument stops even -uninstall_activex.
 */
#include "driver/run.h"

#include <iostream>

#include "document/config_document.h"
#include "document/resolution_table.h"
#include "driver/command_line.h"
#include "platform/display_record.h"
#include "settings/graphics_api.h"
#include "settings/user_settings.h"

namespace {

const char kControlFile[] = "zdinst.dll";
const char kControlClassId[] = "5E1F7A3C-9B24-4D86-A0C3-7F2B91D4E6A8";

// Only fields whose option was given change; with neither -show_fps nor -hide_fps, the loaded
// meter setting stays.
void apply_choices(const CommandLineChoices& choices, UserSettings& settings) {
  if (choices.low_resolution) settings._res = 0;
  if (choices.windowed_given) settings._bUseWindowedMode = choices.windowed_value;
  if (choices.fps_meter_given) settings._bShowFpsMeter = choices.fps_meter_value;
  if (choices.midi_given) settings._bForceSWMidi = choices.sw_midi_value;
  // Under -NoOverride a saved interface stays, unless it is the default one.
  if (choices.graphics_choice != kGraphicsApiNone &&
      (!choices.no_override || settings._driver == kGraphicsApiDefault)) {
    settings._driver = choices.graphics_choice;
  }
  // -NoOverride keeps the loaded cursor choice in every case, unlike the interface choice above.
  if (!choices.no_override && choices.cursor_given) {
    settings._custom_mousecursor_enabled = choices.cursor_value;
  }
}

}  // namespace

int run(const std::vector<std::string>& arguments, std::ostream& out, Platform& platform) {
  CommandLineChoices choices = scan_arguments(arguments);
  // Loading happens in every run, so every run leaves its trace.
  UserSettings& settings = UserSettings::get_instance();
  // Resolved after the scan, so -stdout anywhere on the line cancels the save that a graphics or
  // cursor option asked for; -save and the other options still save.
  if (choices.save_unless_stdout && !choices.write_stdout) choices.save_requested = true;

  if (choices.invalid_argument) {
    write_usage(std::cerr);
    return kExitInvalidArgument;
  }
  if (choices.uninstall_requested) {
    return platform.remove_browser_control(kControlFile, kControlClassId) ? kExitSuccess
                                                                          : kExitRemovalFailed;
  }

  apply_choices(choices, settings);
  // Under -NoOverride, saving happens only when no saved file existed, so an existing file is left
  // as it was.
  if (choices.save_requested && (!choices.no_override || !settings._bSavedFileFound)) {
    settings.save();
  }
  if (!choices.write_stdout) return kExitSuccess;

  write_config_document(out, choices.pick_best_res);
  out.flush();
  // The size comes from the resolution code after the choices are applied, so -lowres or -windowed
  // gives 640 by 480 here too.
  const ScreenSize size = screen_size_for(settings._res);
  const bool recorded = write_display_record(
      platform.registry, settings._bUseWindowedMode, static_cast<std::int32_t>(size.width),
      static_cast<std::int32_t>(size.height), settings._driver, platform.probe_opengl);
  // A false result gives status 7 even though the document has already been written and flushed to
  // out.
  return recorded ? kExitSuccess : kExitNoProductKey;
}
