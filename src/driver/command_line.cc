/*
 * Turns the program's arguments into a CommandLineChoices record. Each argument that starts with
 * "-" or "/" loses that one character, and the rest is looked up case-insensitively in a table of
 * words. Each word is paired with a function that sets fields of the record, and a later option
 * may overwrite what an earlier one set. An argument matching nothing is reported on standard
 * error and marks the record invalid, but the scan goes on. The usage text is written separately.
 */
#include "driver/command_line.h"

#include <iostream>

#include "pathlib/ascii.h"

namespace {

using Effect = void (*)(CommandLineChoices&);

// One table entry: the option word as typed after its prefix, and the function that applies it to
// the record.
struct Option {
  const char* word;
  Effect apply;
};

// Graphics options ask for a save only unless -stdout is also given. run() resolves that after the
// whole scan, so the order of -stdout and -OGL on the line does not matter.
void choose_graphics(CommandLineChoices& choices, std::int32_t code) {
  choices.graphics_choice = code;
  choices.save_unless_stdout = true;
}

// The _given flag lets run() tell an option that was not given apart from one that chose false;
// window mode always requests a save.
void choose_window_mode(CommandLineChoices& choices, bool windowed) {
  choices.save_requested = true;
  choices.windowed_given = true;
  choices.windowed_value = windowed;
}

void choose_fps_meter(CommandLineChoices& choices, bool shown) {
  choices.save_requested = true;
  choices.fps_meter_given = true;
  choices.fps_meter_value = shown;
}

void choose_midi(CommandLineChoices& choices, bool software) {
  choices.save_requested = true;
  choices.midi_given = true;
  choices.sw_midi_value = software;
}

// Like a graphics option, the cursor choice saves only when -stdout is absent.
void choose_cursor(CommandLineChoices& choices, bool custom) {
  choices.save_unless_stdout = true;
  choices.cursor_given = true;
  choices.cursor_value = custom;
}

// The options; none takes a value and none clears a flag.
const Option kOptions[] = {
    {"OGL", [](CommandLineChoices& c) { choose_graphics(c, kGraphicsApiOpenGL); }},
    {"DX9", [](CommandLineChoices& c) { choose_graphics(c, kGraphicsApiDirect3D9); }},
    {"DX8", [](CommandLineChoices& c) { choose_graphics(c, kGraphicsApiDirect3D8Chosen); }},
    {"DX7", [](CommandLineChoices& c) { choose_graphics(c, kGraphicsApiDirect3D8Chosen); }},
    {"default", [](CommandLineChoices& c) { choose_graphics(c, kGraphicsApiDefault); }},
    {"NoOverride", [](CommandLineChoices& c) { c.no_override = true; }},
    {"save", [](CommandLineChoices& c) { c.save_requested = true; }},
    {"lowres",
     [](CommandLineChoices& c) {
       c.save_requested = true;
       c.low_resolution = true;
     }},
    {"fullscreen", [](CommandLineChoices& c) { choose_window_mode(c, false); }},
    {"windowed",
     [](CommandLineChoices& c) {
       choose_window_mode(c, true);
       // -windowed also sets low_resolution, so the resolution code becomes 0 (640 by 480), as
       // with -lowres.
       c.low_resolution = true;
     }},
    {"show_fps", [](CommandLineChoices& c) { choose_fps_meter(c, true); }},
    {"hide_fps", [](CommandLineChoices& c) { choose_fps_meter(c, false); }},
    {"force_sw_midi", [](CommandLineChoices& c) { choose_midi(c, true); }},
    {"allow_hw_midi", [](CommandLineChoices& c) { choose_midi(c, false); }},
    {"stdout", [](CommandLineChoices& c) { c.write_stdout = true; }},
    {"cursor_on", [](CommandLineChoices& c) { choose_cursor(c, true); }},
    {"cursor_off", [](CommandLineChoices& c) { choose_cursor(c, false); }},
    {"uninstall_activex", [](CommandLineChoices& c) { c.uninstall_requested = true; }},
    {"pickbestres", [](CommandLineChoices& c) { c.pick_best_res = true; }},
};

// A lone "/" is an option (with an empty word, which matches nothing); a
// lone "-" is not.
bool is_option(const std::string& argument) {
  // A plain word without a prefix, such as "OGL", fails here and is reported as invalid.
  return (argument.size() >= 2 && argument[0] == '-') || (!argument.empty() && argument[0] == '/');
}

// Linear search in which each word must match whole: "-ogl" matches OGL, while "-OG" and "-OGLX"
// match nothing, because compare_nocase gives 0 only for equal lengths.
bool apply_option(const std::string& word, CommandLineChoices& choices) {
  for (const Option& option : kOptions) {
    if (compare_nocase(word, option.word) == 0) {
      option.apply(choices);
      return true;
    }
  }
  return false;
}

}  // namespace

CommandLineChoices scan_arguments(const std::vector<std::string>& arguments) {
  CommandLineChoices choices;
  for (const std::string& argument : arguments) {
    // substr(1) drops exactly one prefix character, so "--save" becomes "-save", which matches
    // nothing and is reported.
    if (is_option(argument) && apply_option(argument.substr(1), choices)) continue;
    std::cerr << "Invalid argument: " << argument << '\n';
    // Scanning continues after a bad argument, so every bad one is reported and the valid ones
    // still set their fields.
    choices.invalid_argument = true;
  }
  return choices;
}

void write_usage(std::ostream& out) {
  out << "Syntax: prefgen [options]\n"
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
         "-save:        save settings to '"
      << "useropt"
      << "' file (default)\n"
         "-uninstall_activex: uninstall zindara activex control\n";
}
