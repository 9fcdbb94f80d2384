/*
 * Tests that write_signed_extension copies the scratch file "xrc" to its stream byte for byte only
 * when "xrc.sig" holds a test-key signature of exactly those bytes. It writes nothing, and no
 * error text, when the file changed after signing or when either file is missing or empty.
 */
#include "document/signed_extension.h"

#include <gtest/gtest.h>

#include "support/process_state.h"
#include "support/scratch_files.h"
#include "support/signature.h"

namespace {

// The unit tests embed the test key and sign with its private half.
class SignedExtensionTest : public ::testing::Test {
 protected:
  void sign() {
    // Signs whatever "xrc" holds now, so a test must write the file first; rewriting it afterwards
    // leaves this signature stale.
    const std::string signature = test_key_signature(read_bytes("xrc"));
    ASSERT_FALSE(signature.empty());
    write_bytes("xrc.sig", signature);
  }
  std::string block() {
    std::ostringstream out;
    // Every case must pass silently, because a rejected extension writes nothing to stderr either.
    CaptureStderr err;
    write_signed_extension(out);
    EXPECT_EQ(err.text(), "");
    return out.str();
  }
  ScratchDir dir_;
};

TEST_F(SignedExtensionTest, WritesVerifiedFileUnchanged) {
  // The explicit length 29 keeps the embedded NUL, which the C-string constructor would cut off: 9
  // for "line one\n", plus 3 for the NUL and two high bytes, plus 17 for " no final newline". The
  // high bytes and the missing final newline check that no text conversion happens.
  const std::string content("line one\n\0\xff\x80 no final newline", 29);
  write_bytes("xrc", content);
  sign();
  EXPECT_EQ(block(), content);
}

TEST_F(SignedExtensionTest, ChangedFileWritesNothing) {
  write_bytes("xrc", "ssl-cipher-list ALL\n");
  sign();
  // One byte differs from the signed text, so the signature no longer matches.
  write_bytes("xrc", "ssl-cipher-list ALM\n");
  EXPECT_EQ(block(), "");
}

TEST_F(SignedExtensionTest, MissingPiecesWriteNothing) {
  EXPECT_EQ(block(), "");  // no xrc
  write_bytes("xrc", "a\n");
  EXPECT_EQ(block(), "");  // no xrc.sig
  write_bytes("xrc.sig", "");
  EXPECT_EQ(block(), "");  // empty signature
}

}  // namespace
