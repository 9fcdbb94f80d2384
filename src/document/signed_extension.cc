#include "document/signed_extension.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pathlib/filename.h"

rsa_st* decode_extension_key() {
  // The check must not depend on the machine: a configuration file (or one
  // named by OPENSSL_CONF) could take every algorithm away and silently
  // drop a validly signed block. Initialising first, without it, keeps the
  // library from ever reading one.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  BIO* key_source = BIO_new_mem_buf(kExtensionPublicKey, sizeof kExtensionPublicKey);
  if (!key_source) return nullptr;
  EVP_PKEY* public_key = d2i_PUBKEY_bio(key_source, nullptr);
  BIO_free(key_source);
  if (!public_key) return nullptr;
  RSA* rsa = EVP_PKEY_get1_RSA(public_key);
  EVP_PKEY_free(public_key);
  return rsa;
}

bool is_signed_by(rsa_st* key, const char* content, std::size_t content_size, const char* signature,
                  std::size_t signature_size) {
  if (!key || content_size == 0 || signature_size == 0) return false;
  // RSA_public_decrypt takes the length as an int.
  if (signature_size > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(content), content_size, digest);
  std::vector<unsigned char> decrypted(static_cast<std::size_t>(RSA_size(key)));
  const int count = RSA_public_decrypt(static_cast<int>(signature_size),
                                       reinterpret_cast<const unsigned char*>(signature),
                                       decrypted.data(), key, RSA_PKCS1_PADDING);
  return count == MD5_DIGEST_LENGTH && std::memcmp(decrypted.data(), digest, count) == 0;
}

bool is_validly_signed(const char* content, std::size_t content_size, const char* signature,
                       std::size_t signature_size) {
  if (content_size == 0 || signature_size == 0) return false;
  RSA* key = decode_extension_key();
  const bool valid = is_signed_by(key, content, content_size, signature, signature_size);
  RSA_free(key);
  return valid;
}

namespace {

// Reads the file `name` into `signature` when it holds 1 to
// kLongestExtensionSignature bytes; false otherwise, having read no more
// than one byte past that.
bool read_possible_signature(const Filename& name, std::string& signature) {
  InputFile in;
  if (!name.open_read(in)) return false;
  signature.assign(kLongestExtensionSignature + 1, '\0');
  in.read(&signature[0], static_cast<std::streamsize>(signature.size()));
  signature.resize(static_cast<std::size_t>(in.gcount()));
  return !signature.empty() && signature.size() <= kLongestExtensionSignature;
}

}  // namespace

void write_signed_extension(std::ostream& out) {
  const Filename extension = Filename::binary_filename("xrc");
  if (!extension.exists()) return;
  Filename signature_name = Filename::binary_filename(extension.get_fullpath());
  signature_name.set_extension("sig");
  if (!signature_name.exists()) return;

  // The signature first: one that cannot be a signature under the key
  // leaves xrc unopened, however large it is.
  std::string signature;
  if (!read_possible_signature(signature_name, signature)) return;
  const ByteBuffer content = read_whole_file(extension);
  if (!is_validly_signed(content.data(), content.size(), signature.data(), signature.size())) {
    return;
  }
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}
