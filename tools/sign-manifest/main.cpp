// sign-manifest <private-key.pem> <manifest.json> [<signature-file>]
// Signs an update manifest for publishing: the Base64 Ed25519 signature of the file's exact
// bytes, with a line end, written to <manifest.json>.sig unless another file is named.
#include <cstdio>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/base64.h"
#include "platform/fs.h"

namespace {

// Failures at work give exit code 1, which keeps them apart from the 2 of a wrong command line.
int fail(const std::string& message) {
  std::fprintf(stderr, "sign-manifest: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: sign-manifest <private-key.pem> <manifest.json> [<signature-file>]\n");
    return 2;
  }
  auto pem = quorvant::platform::read_file(argv[1]);
  if (!pem) return fail(std::string(argv[1]) + ": " + pem.error());
  auto body = quorvant::platform::read_file(argv[2]);
  if (!body) return fail(std::string(argv[2]) + ": " + body.error());

  // The memory BIO reads pem's bytes in place without copying them, so pem has to live longer than
  // bio; the order of declaration sees to that.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  // The null test comes first, as the key's type is asked only of a key that was read.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
    return fail(std::string(argv[1]) + ": not an Ed25519 private key in PEM form");

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // An Ed25519 signature is 64 bytes long.
  unsigned char sig[64];
  size_t sig_len = sizeof sig;
  // The digest argument is null because Ed25519 does its own hashing; it signs the whole message
  // in one call, with no update steps.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &sig_len, reinterpret_cast<const unsigned char*>(body->data()), body->size()) != 1)
    return fail("signing failed");

  // The output file is first touched after signing has succeeded, so an earlier failure leaves an
  // existing signature as it was.
  std::string out = argc == 4 ? argv[3] : std::string(argv[2]) + ".sig";
  std::string text = quorvant::core::base64_encode(std::string_view(reinterpret_cast<char*>(sig), sig_len)) + "\n";
  if (auto written = quorvant::platform::write_file_atomic(out, text); !written) return fail(out + ": " + written.error());
  return 0;
}
