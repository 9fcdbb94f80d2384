// Scans arbitrary argument vectors. Every argument that is not one of the
// option words after "-" or "/" is reported on a line of its own; scanning twice the same vector
// changes no choice (no option clears a flag, the last of several wins); and neither letter case
// nor "/" in place of "-" changes what an option does.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "string_sink.h"

namespace {

bool same(const CommandLineChoices& a, const CommandLineChoices& b) {
  return a.graphics_choice == b.graphics_choice && a.save_unless_stdout == b.save_unless_stdout &&
         a.save_requested == b.save_requested && a.no_override == b.no_override &&
         a.low_resolution == b.low_resolution && a.windowed_given == b.windowed_given &&
         a.windowed_value == b.windowed_value && a.fps_meter_given == b.fps_meter_given &&
         a.fps_meter_value == b.fps_meter_value && a.midi_given == b.midi_given &&
         a.sw_midi_value == b.sw_midi_value && a.cursor_given == b.cursor_given &&
         a.cursor_value == b.cursor_value && a.write_stdout == b.write_stdout &&
         a.invalid_argument == b.invalid_argument &&
         a.uninstall_requested == b.uninstall_requested && a.pick_best_res == b.pick_best_res;
}

// The options' words in lower case, written out apart from the program's
// table, so that the two must agree.
const char* const kWords[] = {
    "ogl",           "dx9",           "dx8",        "dx7",       "default",    "nooverride",
    "save",          "lowres",        "fullscreen", "windowed",  "show_fps",   "hide_fps",
    "force_sw_midi", "allow_hw_midi", "stdout",     "cursor_on", "cursor_off", "uninstall_activex",
    "pickbestres",
};

bool is_valid(const std::string& argument) {
  if (argument.empty() || (argument[0] != '/' && (argument[0] != '-' || argument.size() < 2))) {
    return false;
  }
  std::string word = argument.substr(1);
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* known : kWords) {
    if (word == known) return true;
  }
  return false;
}

// The choices; what the scan wrote on standard error is left in `errors`.
CommandLineChoices scan(const std::vector<std::string>& arguments, StringSink& errors) {
  errors.clear();
  std::streambuf* previous = std::cerr.rdbuf(&errors);
  const CommandLineChoices choices = scan_arguments(arguments);
  std::cerr.rdbuf(previous);
  return choices;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The arguments, separated by NUL bytes (as the system hands them over).
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back() += static_cast<char>(data[i]);
    }
  }

  static StringSink errors;
  const CommandLineChoices choices = scan(arguments, errors);

  // Each rejected argument is reported whole, in order, on a line of its own.
  std::string expected_errors;
  for (const std::string& argument : arguments) {
    if (!is_valid(argument)) expected_errors += "Invalid argument: " + argument + "\n";
  }
  if (errors.text() != expected_errors || choices.invalid_argument != !expected_errors.empty()) {
    std::abort();
  }

  std::vector<std::string> twice = arguments;
  twice.insert(twice.end(), arguments.begin(), arguments.end());
  if (!same(scan(twice, errors), choices)) std::abort();

  std::vector<std::string> folded = arguments;
  for (std::string& argument : folded) {
    for (char& c : argument) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (argument.size() >= 2 && argument[0] == '-') argument[0] = '/';
  }
  if (!same(scan(folded, errors), choices)) std::abort();
  return 0;
}
