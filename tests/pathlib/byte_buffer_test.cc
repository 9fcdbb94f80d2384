#include "pathlib/byte_buffer.h"

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

namespace {

// A byte of a sequence that repeats at no power of two, so that bytes lost
// or moved by a growth do not line up with others of the same value.
char pattern_byte(std::size_t index) {
  return static_cast<char>((index * 2654435761u) >> 13 & 0xFF);
}

// Every file the program reads fits the buffer's first storage (2 MiB);
// this one grows it twice, with writes that straddle each growth.
TEST(ByteBuffer, GrowingKeepsEveryByteItHeld) {
  const std::size_t kTotal = 5 * 1024 * 1024 + 12345;
  const std::size_t kChunk = 65537;
  ByteBuffer buffer;
  std::size_t written = 0;
  while (written < kTotal) {
    const std::size_t count = std::min(kChunk, kTotal - written);
    char* room = buffer.prepare(count);
    ASSERT_NE(room, nullptr) << "at " << written;
    for (std::size_t i = 0; i < count; ++i) room[i] = pattern_byte(written + i);
    buffer.commit(count);
    written += count;
  }

  ASSERT_FALSE(buffer.failed());
  ASSERT_EQ(buffer.size(), kTotal);
  std::size_t wrong = 0, first_wrong = kTotal;
  for (std::size_t i = 0; i < kTotal; ++i) {
    if (buffer.data()[i] != pattern_byte(i)) {
      if (wrong++ == 0) first_wrong = i;
    }
  }
  EXPECT_EQ(wrong, 0u) << "first wrong byte at " << first_wrong;
}

}  // namespace
