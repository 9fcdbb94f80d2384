#pragma once

#include <string>
#include <vector>

#include "pathlib/save.h"

/// The steps of a save over one file in memory, answering as told and
/// recording every call, in order, as one line each:
///   examine -> nothing|file|linked file|unreadable protection|untouchable
///   replace <byte count> <process|system> -> done|refused|failed
///   write_in_place <byte count> <process|system> -> ok|fail
/// A replacement that is done, or a write in place that succeeds, puts the
/// bytes in `contents`; the others leave it as it was.
class RecordingSaveSteps : public SaveSteps {
 public:
  Found found = Found::kFile;
  Replacement replacement = Replacement::kDone;
  bool in_place_succeeds = true;
  /// The file's contents as its name shows them.
  std::string contents = "old";

  std::vector<std::string> calls;

  Found examine() override;
  Replacement replace(const std::string& bytes, Filename::Durability durability) override;
  bool write_in_place(const std::string& bytes, Filename::Durability durability) override;
};
