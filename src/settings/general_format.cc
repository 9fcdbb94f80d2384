#include "settings/general_format.h"

#include <cmath>
#include <cstdio>

std::string format_general(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The program never sets a locale, so the C library writes a decimal
  // point. (std::to_chars would do as well, but its tables add some 180 KB
  // to the Windows program.)
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%.6g", value);
  std::string result(text, length > 0 ? static_cast<std::size_t>(length) : 0);
  // Some C libraries write at least three exponent digits ("1e-005"), where
  // "%g" writes at least two ("1e-05"): their extra leading zeros go.
  const std::size_t exponent = result.find('e');
  if (exponent != std::string::npos) {
    const std::size_t digits = exponent + 2;  // past the 'e' and its sign
    while (result.size() - digits > 2 && result[digits] == '0') result.erase(digits, 1);
  }
  return result;
}
