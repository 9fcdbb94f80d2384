#pragma once

#include <string>

// Case folding of the ASCII letters alone, as option words, registry names
// and file name patterns are compared: bytes outside a to z and A to Z are
// never folded, whatever the locale.

/// `c` with a to z folded to A to Z.
inline char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// `c` with A to Z folded to a to z.
inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `text` with a to z folded to A to Z.
std::string ascii_upper(std::string text);

/// The value of the hexadecimal digit `c` (0 to 9, a to f, A to F), or -1
/// for any other character.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Compares two texts character by character with a to z folded to A to Z:
/// at the first difference -1 when `a`'s character is the smaller (as an
/// unsigned byte) and 1 otherwise; when one text is the other's start, the
/// shorter is the smaller; 0 when they are equal.
int compare_nocase(const std::string& a, const std::string& b);

/// True when `a` and `b` are equal apart from the case of ASCII letters.
bool equal_nocase(const std::string& a, const std::string& b);

/// True when `text` starts with `prefix`, apart from the case of ASCII
/// letters.
bool starts_with_nocase(const std::string& text, const std::string& prefix);
