/*
 * Drives the account commands through shell::invoke_command, calls the loader and the login check
 * directly, and compares the results with the JSON file at account_path(). That file is the state
 * the steps share: replies carry only a hasPassword flag, while the file holds the hash itself.
 * Loading creates or repairs the record, so a test can start without a file. Once a password is
 * set, changing it or logging in needs that exact password.
 */
#include "remote/account.h"

#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/fs.h"
#include "platform/local_time.h"
#include "remote/commands.h"
#include "shell/command.h"
#include "support/test_machine.h"

namespace quorvant::remote {
namespace {

class AccountTest : public quorvant::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // SetUp runs before each test, but the commands are registered once for the whole process.
    static std::once_flag once;
    std::call_once(once, register_remote_commands);
  }
  static std::string today() { return platform::format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d"); }
  // Both value() calls throw when the file is absent or is not strict JSON, so using stored() also
  // asserts that a readable record exists.
  Json stored() { return core::parse_json_strict(platform::read_file(account_path()).value(), "a").value(); }
  void store(const Json& value) { write_text(account_path(), core::to_pretty(value)); }
  shell::CommandResult set(const char* login, const char* password, const char* old = nullptr) {
    Json args = {{"login", login}, {"password", password}};
    // Without an old password the key is left out altogether, not sent as null.
    if (old) args["oldPassword"] = old;
    return shell::invoke_command("account_set", args);
  }
};

TEST_F(AccountTest, FirstLoadCreatesTheAccountFile) {
  auto info = shell::invoke_command("account_info", Json::object());
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(std::regex_match((*info)["code"].get<std::string>(), std::regex("[A-Z0-9]{15}")));
  // Comparing the whole serialised text means an extra key in the reply, such as hash, fails the
  // test.
  EXPECT_EQ(core::to_compact(*info), core::to_compact(Json{{"code", (*info)["code"]},
                                                           {"login", ""},
                                                           {"hasPassword", false},
                                                           {"avatar", ""},
                                                           {"created", today()}}));
  Json file = stored();
  EXPECT_EQ(core::to_compact(file), core::to_compact(Json{{"code", (*info)["code"]},
                                                          {"login", ""},
                                                          {"hash", ""},
                                                          {"avatar", ""},
                                                          {"created", today()}}));
  EXPECT_EQ(platform::read_file(account_path()).value(), core::to_pretty(file));
  EXPECT_EQ(shell::invoke_command("account_info", Json::object()).value(), *info);  // stable afterwards
}

TEST_F(AccountTest, DamagedFileIsReplacedByAFreshAccount) {
  // The code has exactly 15 letters and the date lies in the past, so a regenerated record differs
  // from this one in both.
  const Json good = {{"code", "ABCDEFGHIJKLMNO"}, {"login", "anna"}, {"hash", ""}, {"avatar", ""}, {"created", "2020-01-02"}};
  struct Case {
    const char* what;
    std::string text;
  };
  // Each copy gets a single defect, so a failure points at one rule.
  Json short_code = good, long_code = good, number = good, missing = good;
  short_code["code"] = "ABCDEFGHIJKLMN";
  long_code["code"] = "ABCDEFGHIJKLMNOP";
  number["login"] = 5;
  missing.erase("avatar");
  for (const Case& c : {Case{"not JSON", "{"}, Case{"14-character code", core::to_pretty(short_code)},
                        Case{"16-character code", core::to_pretty(long_code)}, Case{"a number", core::to_pretty(number)},
                        Case{"a missing key", core::to_pretty(missing)}, Case{"an array", "[]"}}) {
    write_text(account_path(), c.text);
    AccountInfo info = load_account_info();
    EXPECT_EQ(info.code.size(), 15u) << c.what;
    // The copies with a numeric login or a missing avatar still hold the valid code, so this line
    // shows that such a record is not partly reused.
    EXPECT_NE(info.code, "ABCDEFGHIJKLMNO") << c.what;
    EXPECT_EQ(info.created, today()) << c.what;
    // The replacement is written back at once; otherwise each load would hand out another code.
    EXPECT_EQ(stored()["code"], info.code) << c.what;
  }
  // A readable record with a bad code keeps its other fields; only the code and date are new.
  store(short_code);
  AccountInfo info = load_account_info();
  EXPECT_EQ(info.login, "anna");

  Json extra = good;
  extra["other"] = true;
  store(extra);
  EXPECT_EQ(load_account_info().code, "ABCDEFGHIJKLMNO");  // unknown keys are ignored
}

TEST_F(AccountTest, SetValidatesLoginThenPasswordInThatOrder) {
  struct Case {
    const char* login;
    const char* password;
    const char* error;
  };
  // The first case breaks both rules, with two letters between the spaces and a five-character
  // password, and the login message wins. The third has a good login and seven characters, so only
  // the password rule can refuse it.
  for (const Case& c : {Case{"  ab  ", "short", LOGIN_RULE_MESSAGE}, Case{"ab cd", "long enough", LOGIN_RULE_MESSAGE},
                        Case{"anna", "seven77", PASSWORD_RULE_MESSAGE}}) {
    auto r = set(c.login, c.password);
    ASSERT_FALSE(r) << c.login;
    EXPECT_EQ(r.error(), c.error);
  }
  // The refused calls left a record on disk, still without a password.
  EXPECT_EQ(stored()["hash"], "");
  auto missing = shell::invoke_command("account_set", Json{{"login", "anna"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing required key password"), std::string::npos) << missing.error();
}

TEST_F(AccountTest, PasswordChangesNeedTheCurrentPassword) {
  // The login loses its outer spaces but the password keeps them, which the attempts with old
  // passwords below depend on.
  auto first = set("  Анна_1.  ", " пароль  ");  // no old password needed yet
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["login"], "Анна_1.");
  EXPECT_EQ((*first)["hasPassword"], true);
  EXPECT_FALSE(first->contains("hash"));
  std::string hash = stored()["hash"];
  // The prefix pins the Argon2id cost written into the hash: 19456 KiB of memory, two passes and
  // one lane.
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << hash;
  EXPECT_EQ(platform::read_file(account_path())->find("пароль"), std::string::npos);

  // Omitted, trimmed and plainly wrong old passwords get the same message. The cast gives the list
  // its element type, which a bare nullptr could not.
  for (const char* old : {static_cast<const char*>(nullptr), "пароль", "wrong password"}) {
    auto r = set("anna", "new password", old);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), OLD_PASSWORD_MESSAGE);
  }
  EXPECT_EQ(stored()["hash"], hash);
  ASSERT_TRUE(set("anna", "new password", " пароль  "));
  EXPECT_EQ(stored()["login"], "anna");
  // The empty callback stands in for the default pause.
  EXPECT_TRUE(verify_local_login("anna", "new password", [] {}));
}

TEST_F(AccountTest, AvatarLimitsAndClearing) {
  const std::string prefix = "data:image/";
  // The prefix counts towards the limit, so the filler is shortened by its length and the whole
  // string is exactly MAX_AVATAR_BYTES long.
  std::string largest = prefix + std::string(MAX_AVATAR_BYTES - prefix.size(), 'A');
  // The bare prefix passes too: what follows it is not checked. The last value is the one the file
  // must still hold after the refusals.
  for (const std::string& ok : {prefix, largest, prefix + "png;base64,AAAA"}) {
    auto r = shell::invoke_command("account_avatar", Json{{"dataUrl", ok}});
    ASSERT_TRUE(r) << ok.substr(0, 30);
    EXPECT_EQ((*r)["avatar"], ok);
  }
  // One byte over the limit, a prefix in capitals, and a type that is not an image.
  for (const std::string& bad : {largest + "A", std::string("DATA:IMAGE/png"), std::string("data:text/plain,x")}) {
    auto r = shell::invoke_command("account_avatar", Json{{"dataUrl", bad}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AVATAR_RULE_MESSAGE);
  }
  EXPECT_EQ(stored()["avatar"], prefix + "png;base64,AAAA");
  // An empty string lacks the prefix yet is accepted, because it means removing the avatar.
  auto cleared = shell::invoke_command("account_avatar", Json{{"dataUrl", ""}});
  ASSERT_TRUE(cleared);
  EXPECT_EQ((*cleared)["avatar"], "");
}

TEST_F(AccountTest, LoginCheck) {
  int pauses = 0;
  auto pause = [&pauses] { ++pauses; };
  auto none = verify_local_login("anna", "whatever1", pause);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), NO_PASSWORD_MESSAGE);
  // With no password set there is nothing to guess, so the refusal comes without a pause.
  EXPECT_EQ(pauses, 0);

  ASSERT_TRUE(set("Anna", "password1"));
  auto ok = verify_local_login("  Anna ", "password1", pause);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->login, "Anna");
  EXPECT_TRUE(ok->has_password);
  // The login is case-sensitive and a leading space in the password counts. A wrong login and a
  // wrong password give the same message, so the reply does not tell which one was wrong.
  for (auto [login, password] : {std::pair{"anna", "password1"}, {"Anna", "password2"}, {"Anna", " password1"}}) {
    auto r = verify_local_login(login, password, pause);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), BAD_LOGIN_MESSAGE);
  }
  // One pause for each of the three failures; neither the success nor the refusal without a
  // password added one.
  EXPECT_EQ(pauses, 3);
}

TEST_F(AccountTest, DefaultPauseOfAFailedLoginCheck) {
  ASSERT_TRUE(set("anna", "password1"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(verify_local_login("anna", "password2"));
  // Only a lower bound is checked, since hashing adds time of its own.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
}

TEST_F(AccountTest, FailedWriteIsTheCommandsError) {
  // The file's place taken by a folder: the atomic rename cannot replace it.
  std::filesystem::create_directories(std::filesystem::path(account_path()) / "blocker");
  auto r = shell::invoke_command("account_avatar", Json{{"dataUrl", "data:image/x"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
  // The failed command left what stood at the path in place.
  EXPECT_TRUE(std::filesystem::is_directory(account_path()));
}

}  // namespace
}  // namespace quorvant::remote
