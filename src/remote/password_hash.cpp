/*
 * Makes and checks Argon2 password hashes. The encoded text carries its own parameters and salt,
 * so verify_password needs nothing from the constants here, and hashes made with other values
 * still verify after these change.
 */
#include "remote/password_hash.h"

#include <argon2.h>

#include "platform/random.h"

namespace quorvant::remote {
namespace {

constexpr std::uint32_t MEMORY_KIB = 19456;
constexpr std::uint32_t PASSES = 2;
constexpr std::uint32_t LANES = 1;
constexpr size_t SALT_LEN = 16;
constexpr size_t HASH_LEN = 32;

}  // namespace

std::expected<std::string, std::string> hash_password(std::string_view password) {
  auto salt = platform::random_bytes<SALT_LEN>();
  // The length counts the terminating zero, which the resize below cuts off again.
  std::string encoded(argon2_encodedlen(PASSES, MEMORY_KIB, LANES, SALT_LEN, HASH_LEN, Argon2_id), '\0');
  int rc = argon2id_hash_encoded(PASSES, MEMORY_KIB, LANES, password.data(), password.size(), salt.data(),
                                 salt.size(), HASH_LEN, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool verify_password(std::string_view phc, std::string_view password) {
  argon2_type type;
  // The closing "$" keeps the names apart: "$argon2id$" doesn't start with "$argon2i$". Text with
  // another prefix is refused before the library sees it.
  if (phc.starts_with("$argon2id$")) {
    type = Argon2_id;
  } else if (phc.starts_with("$argon2i$")) {
    type = Argon2_i;
  } else if (phc.starts_with("$argon2d$")) {
    type = Argon2_d;
  } else {
    return false;
  }
  std::string encoded(phc);  // the library wants a terminated string
  return argon2_verify(encoded.c_str(), password.data(), password.size(), type) == ARGON2_OK;
}

}  // namespace quorvant::remote
