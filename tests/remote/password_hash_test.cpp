/*
 * Checks that hashing gives a self-describing Argon2id string, and that verifying reads parameters
 * and salt back from that string and turns down whatever it cannot parse.
 */
#include "remote/password_hash.h"

#include <regex>

#include <gtest/gtest.h>

namespace quorvant::remote {
namespace {

TEST(PasswordHashTest, PhcStringOfArgon2idWithAFreshSalt) {
  auto a = hash_password("correct horse");
  auto b = hash_password("correct horse");
  ASSERT_TRUE(a && b);
  // Unpadded base64: 22 characters hold a 16-byte salt and 43 a 32-byte hash.
  std::regex phc(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})");
  EXPECT_TRUE(std::regex_match(*a, phc)) << *a;
  // Equal passwords give different strings because each has its own salt.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(verify_password(*a, "correct horse"));
  EXPECT_TRUE(verify_password(*b, "correct horse"));
  EXPECT_FALSE(verify_password(*a, "correct horse "));
  EXPECT_FALSE(verify_password(*a, ""));
}

TEST(PasswordHashTest, VerifiesWithTheParametersTheStringNames) {
  // Made by the reference library with other parameters (m=64 KiB, t=1) and salt "somesalt".
  const std::string other = "$argon2id$v=19$m=64,t=1,p=1$c29tZXNhbHQ$cpx6VEQbwTVZvcpxNIxOVUWZ5xnAipUmAe1cg2GMG70";
  EXPECT_TRUE(verify_password(other, "password"));
  EXPECT_FALSE(verify_password(other, "Password"));
}

TEST(PasswordHashTest, UnparsableStringsNeverVerify) {
  // The last entry names another scheme, so it must fail despite its orderly form.
  for (const char* bad : {"", "plain", "$argon2id$", "$argon2id$v=19$m=19456,t=2,p=1$short$short",
                          "$scrypt$ln=15,r=8,p=1$c2FsdA$aGFzaA"}) {
    EXPECT_FALSE(verify_password(bad, "password")) << bad;
  }
}

}  // namespace
}  // namespace quorvant::remote
