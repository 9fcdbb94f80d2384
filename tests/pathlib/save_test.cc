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

// Only the names a save gives its temporary files are taken for what a
// killed save left: the name, a dot, 16 lowercase hex digits, the suffix.
TEST(TemporaryName, OnlyTheSavesOwnFormIsOne) {
  const struct {
    const char* candidate;
    const char* suffix;
    bool temporary;
  } cases[] = {
      {"useropt.0123456789abcdef", "", true},
      {"useropt.0123456789abcdef.tmp", ".tmp", true},
      {"useropt.0123456789abcdef.tmp", "", false},
      {"useropt.0123456789abcdef", ".tmp", false},
      {"useropt.0123456789ABCDEF", "", false},
      {"useropt.0123456789abcdeg", "", false},
      {"useropt.0123456789abcde", "", false},
      {"useropt.0123456789abcdef0", "", false},
      {"useropt-0123456789abcdef", "", false},
      {"userop.t0123456789abcdef", "", false},
      {"other.0123456789abcdef", "", false},
      {"useropt.", "", false},
      {"useropt", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_temporary_name(c.candidate, "useropt", c.suffix), c.temporary) << c.candidate;
  }
  const unsigned char bits[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  EXPECT_TRUE(is_temporary_name(temporary_name("useropt", bits), "useropt", ""));
}

}  // namespace
