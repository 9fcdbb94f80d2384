#pragma once

#include <cstddef>
#include <ostream>

// OpenSSL's RSA key.
struct rsa_st;

/// The DER SubjectPublicKeyInfo of the RSA key that signs extension files.
/// Each executable links the key it was configured with.
extern const unsigned char kExtensionPublicKey[162];

/// The size of a signature under such a key (a 1024-bit modulus): a longer
/// file is never one, and xrc is then not read. A shorter one is a number
/// with its leading zero bytes left out.
constexpr std::size_t kLongestExtensionSignature = 128;

/// Writes the bytes of "xrc" in the current directory, unchanged, when
/// "xrc.sig" holds a valid signature of them; otherwise writes nothing.
/// Never reports anything.
void write_signed_extension(std::ostream& out);

/// True when `signature` is a valid signature of `content` under the
/// built-in key: RSA, PKCS #1 v1.5 block type 01 over the bare MD5 digest.
/// Empty contents and empty signatures are never valid. The key is decoded
/// afresh on each call.
bool is_validly_signed(const char* content, std::size_t content_size, const char* signature,
                       std::size_t signature_size);

/// The built-in key, decoded; null when it is no RSA key. Release it with
/// RSA_free().
rsa_st* decode_extension_key();

/// is_validly_signed() with a key already decoded.
bool is_signed_by(rsa_st* key, const char* content, std::size_t content_size, const char* signature,
                  std::size_t signature_size);
