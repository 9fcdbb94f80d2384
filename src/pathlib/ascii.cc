/*
 * Case-insensitive comparisons that fold only ASCII letters, built on the inline folding functions
 * of the header.
 */
#include "pathlib/ascii.h"

#include <algorithm>

std::string ascii_upper(std::string text) {
  for (char& c : text) c = ascii_upper(c);
  return text;
}

int compare_nocase(const std::string& a, const std::string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Compared as unsigned bytes, so a byte above 127 sorts after every ASCII letter, whatever the
    // signedness of char.
    const unsigned char left = static_cast<unsigned char>(ascii_upper(a[i]));
    const unsigned char right = static_cast<unsigned char>(ascii_upper(b[i]));
    if (left != right) return left < right ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool equal_nocase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && compare_nocase(a, b) == 0;
}

bool starts_with_nocase(const std::string& text, const std::string& prefix) {
  // A text shorter than the prefix is rejected before substr: "ab" never starts with "abc".
  return text.size() >= prefix.size() && equal_nocase(text.substr(0, prefix.size()), prefix);
}
