// Checks arbitrary xrc and xrc.sig contents against the test key. An
// accepted pair must stop verifying when one byte of the content changes,
// and its signature must keep verifying with a leading zero byte added
// while it is shorter than the key.
#include <openssl/rsa.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "document/signed_extension.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is the signature's length (two bytes, least significant
  // first), the signature, then the content.
  if (size < 2) return 0;
  std::size_t signature_size = data[0] | static_cast<std::size_t>(data[1]) << 8;
  if (signature_size > size - 2) signature_size = size - 2;
  const std::string signature(reinterpret_cast<const char*>(data + 2), signature_size);
  std::string content(reinterpret_cast<const char*>(data + 2 + signature_size),
                      size - 2 - signature_size);

  // Decoding the built-in key does not depend on the input; once is enough.
  static rsa_st* const key = decode_extension_key();
  if (!key) std::abort();
  if (!is_signed_by(key, content.data(), content.size(), signature.data(), signature.size())) {
    return 0;
  }
  if (content.empty() || signature.empty() || signature.size() > 128) std::abort();
  if (signature.size() < 128) {
    const std::string padded = '\0' + signature;
    if (!is_signed_by(key, content.data(), content.size(), padded.data(), padded.size())) {
      std::abort();
    }
  }
  content[content.size() / 2] ^= 1;
  if (is_validly_signed(content.data(), content.size(), signature.data(), signature.size())) {
    std::abort();
  }
  return 0;
}
