/*
 * Saves a file by driving a SaveSteps object: examine() runs first, then replace() or
 * write_in_place() follows from what it found, and a refused replacement falls back to a write in
 * place. The name helpers build and recognize the temporary names written beside a target.
 */
#include "pathlib/save.h"

bool save_replacing(SaveSteps& steps, const std::string& bytes, Filename::Durability durability) {
  switch (steps.examine()) {
    case SaveSteps::Found::kUntouchable:
      return false;
    case SaveSteps::Found::kLinkedFile:
    case SaveSteps::Found::kFileWithUnreadableProtection:
      return steps.write_in_place(bytes, durability);
    case SaveSteps::Found::kNothing:
    case SaveSteps::Found::kFile:
      break;
  }
  // Reached only for no file or a plain file; a refused replacement changed nothing, so the old
  // file can still be overwritten where it is.
  switch (steps.replace(bytes, durability)) {
    case SaveSteps::Replacement::kDone:
      return true;
    case SaveSteps::Replacement::kRefused:
      return steps.write_in_place(bytes, durability);
    case SaveSteps::Replacement::kFailed:
      break;
  }
  return false;
}

bool Filename::write_replacing(const std::string& bytes, Durability durability) const {
  return save_replacing(*make_save_steps(text_), bytes, durability);
}

std::string temporary_name(const std::string& name, const unsigned char (&bits)[8]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string temporary = name + '.';
  for (const unsigned char bit : bits) {
    // Each byte gives two digits, high nibble first: 0x3C adds "3c", so 8 bytes add 16 digits
    // after the dot.
    temporary += kDigits[bit >> 4];
    temporary += kDigits[bit & 0xF];
  }
  return temporary;
}

bool is_temporary_name(const std::string& candidate, const std::string& name,
                       const std::string& suffix) {
  const std::size_t digits = 2 * sizeof(unsigned char[8]);
  // The exact length is checked first, so the later compares and the digit loop stay inside
  // candidate.
  if (candidate.size() != name.size() + 1 + digits + suffix.size() ||
      candidate.compare(0, name.size(), name) != 0 || candidate[name.size()] != '.' ||
      candidate.compare(candidate.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  for (std::size_t at = name.size() + 1; at < name.size() + 1 + digits; ++at) {
    const char digit = candidate[at];
    if (!((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f'))) return false;
  }
  return true;
}
