// The save's decision, over steps in memory: which steps run for what the
// name holds and how each step ends, and that a failed save leaves the old
// contents.
#include <gtest/gtest.h>

#include "fakes/recording_save_steps.h"
#include "pathlib/save.h"

namespace {

using Found = SaveSteps::Found;
using Replacement = SaveSteps::Replacement;

struct SaveCase {
  const char* name;
  Found found;
  Replacement replacement;
  bool in_place_succeeds;
  std::vector<std::string> calls;
  bool saved;
};

const SaveCase kCases[] = {
    {"new file replaced",
     Found::kNothing,
     Replacement::kDone,
     true,
     {"examine -> nothing", "replace 3 system -> done"},
     true},
    {"file replaced",
     Found::kFile,
     Replacement::kDone,
     true,
     {"examine -> file", "replace 3 system -> done"},
     true},
    {"refused replacement written in place",
     Found::kFile,
     Replacement::kRefused,
     true,
     {"examine -> file", "replace 3 system -> refused", "write_in_place 3 system -> ok"},
     true},
    {"refused new file written in place",
     Found::kNothing,
     Replacement::kRefused,
     true,
     {"examine -> nothing", "replace 3 system -> refused", "write_in_place 3 system -> ok"},
     true},
    {"refused, and in place too",
     Found::kFile,
     Replacement::kRefused,
     false,
     {"examine -> file", "replace 3 system -> refused", "write_in_place 3 system -> fail"},
     false},
    // A failing disk met by the replacement would meet the write in place
    // too, which could leave the file half new. (No room for a new file is
    // a refusal: the steps say which is which.)
    {"failed replacement, no write in place",
     Found::kFile,
     Replacement::kFailed,
     true,
     {"examine -> file", "replace 3 system -> failed"},
     false},
    {"hard link written in place only",
     Found::kLinkedFile,
     Replacement::kDone,
     true,
     {"examine -> linked file", "write_in_place 3 system -> ok"},
     true},
    {"hard link that cannot be written",
     Found::kLinkedFile,
     Replacement::kDone,
     false,
     {"examine -> linked file", "write_in_place 3 system -> fail"},
     false},
    {"unreadable protection written in place only",
     Found::kFileWithUnreadableProtection,
     Replacement::kDone,
     true,
     {"examine -> unreadable protection", "write_in_place 3 system -> ok"},
     true},
    {"untouchable name left alone",
     Found::kUntouchable,
     Replacement::kDone,
     true,
     {"examine -> untouchable"},
     false},
};

TEST(SaveReplacing, TakesTheStepsWhatItFindsAndMeetsCallFor) {
  for (const SaveCase& c : kCases) {
    RecordingSaveSteps steps;
    steps.found = c.found;
    steps.replacement = c.replacement;
    steps.in_place_succeeds = c.in_place_succeeds;

    EXPECT_EQ(save_replacing(steps, "new", Filename::Durability::kSystemCrash), c.saved) << c.name;
    EXPECT_EQ(steps.calls, c.calls) << c.name;
    EXPECT_EQ(steps.contents, c.saved ? "new" : "old") << c.name;
  }
}

TEST(SaveReplacing, DurabilityReachesEveryStep) {
  RecordingSaveSteps steps;
  steps.replacement = Replacement::kRefused;

  EXPECT_TRUE(save_replacing(steps, "new!", Filename::Durability::kProcessCrash));
  EXPECT_EQ(steps.calls,
            (std::vector<std::string>{"examine -> file", "replace 4 process -> refused",
                                      "write_in_place 4 process -> ok"}));
}

}  // namespace
