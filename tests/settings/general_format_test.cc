#include "settings/general_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(FormatGeneral, WritesWhatPercentGWritesInTheCLocale) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {0.5, "0.5"},
      {-0.25, "-0.25"},
      {1.0 / 3, "0.333333"},
      {0.0001, "0.0001"},
      // Below 1e-4 and from 1e6 on the exponent form: two digits at least.
      {0.00001, "1e-05"},
      {0.000012345678, "1.23457e-05"},
      {100000.0, "100000"},
      {999999.4, "999999"},
      {999999.5, "1e+06"},
      {1234567.0, "1.23457e+06"},
      {1e100, "1e+100"},
      {-2.5e-300, "-2.5e-300"},
      {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
      {std::numeric_limits<double>::max(), "1.79769e+308"},
      // What a saved volume (a float) widens to.
      {static_cast<double>(0.7f), "0.7"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
      {-std::nan(""), "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_general(c.value), c.text) << c.text;
}

}  // namespace
