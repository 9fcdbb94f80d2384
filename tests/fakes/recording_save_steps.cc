/*
 * Answers each save step with the outcome set in the public fields and records one line per call,
 * with the byte count and durability written by describe.
 */
#include "fakes/recording_save_steps.h"

namespace {

std::string describe(const std::string& bytes, Filename::Durability durability) {
  return std::to_string(bytes.size()) +
         (durability == Filename::Durability::kProcessCrash ? " process" : " system");
}

}  // namespace

SaveSteps::Found RecordingSaveSteps::examine() {
  // The table is indexed by the enum's numeric value, so its order has to follow the enum's.
  static const char* const kNames[] = {"nothing", "file", "linked file", "unreadable protection",
                                       "untouchable"};
  calls.push_back(std::string("examine -> ") + kNames[static_cast<int>(found)]);
  return found;
}

SaveSteps::Replacement RecordingSaveSteps::replace(const std::string& bytes,
                                                   Filename::Durability durability) {
  static const char* const kNames[] = {"done", "refused", "failed"};
  calls.push_back("replace " + describe(bytes, durability) + " -> " +
                  kNames[static_cast<int>(replacement)]);
  // Only a done replacement changes contents; a refused or failed one leaves the previous bytes.
  if (replacement == Replacement::kDone) contents = bytes;
  return replacement;
}

bool RecordingSaveSteps::write_in_place(const std::string& bytes, Filename::Durability durability) {
  calls.push_back("write_in_place " + describe(bytes, durability) + " -> " +
                  (in_place_succeeds ? "ok" : "fail"));
  if (in_place_succeeds) contents = bytes;
  return in_place_succeeds;
}
