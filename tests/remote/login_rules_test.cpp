#include "remote/login_rules.h"

#include <gtest/gtest.h>

namespace quorvant::remote {
namespace {

TEST(LoginRulesTest, LoginsAcceptedAndRefused) {
  struct Case {
    const char* login;
    const char* accepted_as;  // nullptr: refused
  };
  const std::string cyrillic32 = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "ж";
    return s;
  }();
  const std::string ascii33(33, 'a');
  for (const Case& c : {
           Case{"  ab  ", nullptr},                  // two letters once trimmed
           Case{"  abc\t", "abc"},                   // trimmed
           Case{"\u3000abc\u00a0", "abc"},           // Unicode White_Space trims too
           Case{"Иван_1.x-y", "Иван_1.x-y"},         // Cyrillic letters, digit, underscore, point, hyphen
           Case{"ab cd", nullptr},                   // inner space
           Case{"ab@cd", nullptr},                   // punctuation outside . - _
           Case{"日本語", "日本語"},                  // letters of any script
           Case{"ab²", "ab²"},                       // No: other numeric
           Case{"abⅫ", "abⅫ"},                       // Nl: letter numeric
           Case{"ab٣", "ab٣"},                       // Nd outside ASCII
           Case{"ab😀", nullptr},                    // a symbol
           Case{cyrillic32.c_str(), cyrillic32.c_str()},  // 32 characters, 64 bytes
           Case{ascii33.c_str(), nullptr},
       }) {
    auto got = valid_login(c.login);
    if (c.accepted_as) {
      EXPECT_EQ(got, std::optional<std::string>(c.accepted_as)) << c.login;
    } else {
      EXPECT_FALSE(got) << c.login;
    }
  }
  EXPECT_TRUE(valid_login(std::string(32, 'a')));
}

TEST(LoginRulesTest, PasswordsCountCharactersAsTyped) {
  EXPECT_TRUE(valid_password("пароль12"));  // 8 characters, 14 bytes
  EXPECT_TRUE(valid_password("абвгдежз"));  // 8 Cyrillic letters, 16 bytes
  EXPECT_FALSE(valid_password("abcdefg"));
  EXPECT_TRUE(valid_password("  abcd  "));  // spaces count
  EXPECT_EQ(count_characters("a😀ж"), 3u);
}

}  // namespace
}  // namespace quorvant::remote
