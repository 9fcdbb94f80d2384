/*
 * Builds the engine configuration text from the options record reached through
 * UserSettings::get_instance(). The signed extension block and the constant settings come first.
 * Then come lines for the cursor, the frame-rate meter, the display module, fullscreen, audio,
 * window size and server type, in that order. write_audio_settings takes its switches and volumes
 * as arguments but still reads the MIDI switch from the record. Booleans are spelled #t and #f
 * throughout.
 */
#include "document/config_document.h"

#include <cmath>
#include <iostream>

#include "document/constant_settings.h"
#include "document/resolution_table.h"
#include "document/signed_extension.h"
#include "settings/general_format.h"
#include "settings/graphics_api.h"
#include "settings/user_settings.h"

namespace {

const char* truth(bool value) { return value ? "#t" : "#f"; }

// A saved file may hold any bit pattern; the engine only understands numbers.
std::string volume_text(float volume) {
  // A NaN or infinite volume is written as "1" instead; finite values go through format_general
  // unchanged.
  return std::isfinite(volume) ? format_general(volume) : "1";
}

void write_server_type(std::ostream& out, const char* name) {
  out << "#\n# server type\n#\n\nserver-type " << name << '\n';
}

}  // namespace

void write_config_document(std::ostream& out, bool pick_best_res) {
  const UserSettings& settings = UserSettings::get_instance();

  write_signed_extension(out);
  write_constant_settings(out);
  out << '\n';
  if (settings._custom_mousecursor_enabled) out << "cursor-filename zindmono.cur\n\n";
  if (settings._bShowFpsMeter) out << "show-frame-rate-meter #t\n\n";
  // Where the interface has an empty display module line, nothing is written for it, so no bare
  // blank directive appears.
  const char* display_module = graphics_api_outputs(settings._driver).display_module_line;
  if (*display_module) out << display_module << '\n';
  // The empty line stands also where no module is loaded.
  out << '\n';
  // The record stores windowed mode, so fullscreen is its negation: _bUseWindowedMode true gives
  // "fullscreen #f".
  out << "fullscreen " << truth(!settings._bUseWindowedMode) << "\n\n";
  write_audio_settings(out, settings._sfx, settings._music, settings._sfx_vol, settings._music_vol);
  out << '\n';

  const ScreenSize size = screen_size_for(settings._res);
  out << "#\n# display resolution\n#\n\nwin-size " << size.width << ' ' << size.height << "\n\n";
  // Only added when no saved options file was found; with one, the saved win-size above stands
  // alone.
  if (pick_best_res && !settings._bSavedFileFound) out << "pick-best-screenres #t\n\n";

  switch (settings._stype) {
    case 0:
      write_server_type_prod(out);
      break;
    case 1:
      write_server_type_dev(out);
      break;
    case 2:
      write_server_type_debug(out);
      break;
    // Codes 0, 1 and 2 select prod, dev and debug. Any other value, e.g. 7 from a damaged file, is
    // reported on standard error and falls back to prod, so the document always ends with a server
    // type.
    default:
      std::cerr << "There is an error in the settings file w.r.t. the server type\n";
      write_server_type_prod(out);
      break;
  }
}

void write_audio_settings(std::ostream& out, bool sfx, bool music, float sfx_vol, float music_vol) {
  out << "#\n# audio related options\n#\n\n"
         "# load the loaders\n"
         "audio-loader mp3\n"
         "audio-loader midi\n"
         "audio-loader wav\n"
         "audio-software-midi "
      << truth(UserSettings::get_instance()._bForceSWMidi) << "\n\n"
      << (sfx ? "# turn sfx on\n" : "# turn sfx off\n") << "audio-sfx-active " << truth(sfx) << '\n'
      << (music ? "# turn music on\n" : "# turn music off\n") << "audio-music-active "
      << truth(music) << "\n\n"
      << "audio-master-sfx-volume " << volume_text(sfx_vol) << '\n'
      << "audio-master-music-volume " << volume_text(music_vol) << '\n';
}

void write_server_type_prod(std::ostream& out) { write_server_type(out, "prod"); }
void write_server_type_dev(std::ostream& out) { write_server_type(out, "dev"); }
void write_server_type_debug(std::ostream& out) { write_server_type(out, "debug"); }
