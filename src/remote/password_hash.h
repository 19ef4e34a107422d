// Password hashes as PHC strings of Argon2id: "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>".
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvant::remote {

// Hashes the password's bytes with a fresh 16-byte random salt. Error: the library's text.
std::expected<std::string, std::string> hash_password(std::string_view password);

// True only when `phc` parses and the password recomputes to its hash with the algorithm,
// version, parameters and salt it names.
bool verify_password(std::string_view phc, std::string_view password);

}  // namespace quorvant::remote
