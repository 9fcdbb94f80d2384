#include "pathlib/path_characters.h"

#include "pathlib/ascii.h"

namespace {

// The width of the character at `at`: 2 for a lead byte with a byte after
// it, 1 otherwise (a lead byte at the end stands for itself, as the system
// reads a cut name).
std::size_t character_width(const std::string& path, std::size_t at, unsigned code_page) {
  return at + 1 < path.size() && is_lead_byte(static_cast<unsigned char>(path[at]), code_page) ? 2
                                                                                               : 1;
}

}  // namespace

std::size_t last_path_separator(const std::string& path, unsigned code_page) {
  // Only a walk from the start knows where characters begin: a byte of
  // 0x5C may be a second byte, and so may the byte before it.
  std::size_t found = std::string::npos;
  for (std::size_t at = 0; at < path.size(); at += character_width(path, at, code_page)) {
    if (is_path_separator(path[at])) found = at;
  }
  return found;
}

std::size_t length_without_trailing_separators(const std::string& path, unsigned code_page) {
  std::size_t length = 0;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t width = character_width(path, at, code_page);
    if (width == 2 || !is_path_separator(path[at])) length = at + width;
    at += width;
  }
  return length;
}

bool ends_with_path_separator(const std::string& path, unsigned code_page) {
  return length_without_trailing_separators(path, code_page) < path.size();
}

bool equal_paths_nocase(const std::string& a, const std::string& b, unsigned code_page) {
  if (a.size() != b.size()) return false;
  for (std::size_t at = 0; at < a.size();) {
    const std::size_t width = character_width(a, at, code_page);
    if (width == 2) {
      if (a.compare(at, 2, b, at, 2) != 0) return false;
    } else if (ascii_upper(a[at]) != ascii_upper(b[at])) {
      return false;
    }
    at += width;
  }
  return true;
}

bool starts_with_path_nocase(const std::string& text, const std::string& prefix,
                             unsigned code_page) {
  // By the prefix's characters: a prefix that ends in a whole character
  // agrees byte for byte only with a text whose character ends there too.
  return text.size() >= prefix.size() &&
         equal_paths_nocase(prefix, text.substr(0, prefix.size()), code_page);
}
