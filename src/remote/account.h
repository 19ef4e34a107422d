// The local account: one per installation, kept in account.json in the data directory.
// The password is stored only as its PHC Argon2id hash, which never leaves this unit.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.h"

namespace quorvant::remote {

inline constexpr const char* LOGIN_RULE_MESSAGE = "Логин: 3–32 символа — буквы, цифры, точка, дефис, подчёркивание";
inline constexpr const char* PASSWORD_RULE_MESSAGE = "Пароль — не короче 8 символов";
inline constexpr const char* OLD_PASSWORD_MESSAGE = "Текущий пароль не подходит";
inline constexpr const char* AVATAR_RULE_MESSAGE = "Аватар — картинка до 200 КБ";
inline constexpr const char* NO_PASSWORD_MESSAGE = "Сначала задай логин и пароль в личном кабинете";
inline constexpr const char* BAD_LOGIN_MESSAGE = "Неверный логин или пароль";
inline constexpr size_t MAX_AVATAR_BYTES = 204800;

// What account.json holds, in its key order.
struct StoredAccount {
  std::string code;     // 15 characters of A–Z and 0–9, made once
  std::string login;    // empty until set
  std::string hash;     // PHC string; empty: no password yet
  std::string avatar;   // "data:image/..." or empty
  std::string created;  // local date "%Y-%m-%d"
};

// What the commands and the login check return; no hash.
struct AccountInfo {
  std::string code;
  std::string login;
  bool has_password = false;
  std::string avatar;
  std::string created;

  Json to_json() const;  // {"code","login","hasPassword","avatar","created"}
};

// The data directory's account.json.
std::string account_path();

// The stored account. A missing, unreadable or invalid file, or a code that is not 15
// characters, gives a fresh account with a new code and today's date, which is saved (a failed
// save is ignored).
StoredAccount load_account();
// Writes the account whole (pretty JSON). Error: the system's text.
std::expected<void, std::string> save_account(const StoredAccount& account);
AccountInfo load_account_info();

// account_set after the edition guard: checks the login, the password and, once a password
// exists, the old one; then stores the trimmed login and the new hash.
std::expected<AccountInfo, std::string> set_login_and_password(std::string_view login, std::string_view password,
                                                               std::optional<std::string_view> old_password);

// account_avatar after the edition guard: empty clears, else at most 200 KiB starting "data:image/".
std::expected<AccountInfo, std::string> set_avatar(std::string_view data_url);

using FailurePause = std::function<void()>;
// The login check before hosting or connecting. A wrong login or password waits `pause`
// (0.8 s by default) before failing with the same text either way.
std::expected<AccountInfo, std::string> verify_local_login(std::string_view login, std::string_view password,
                                                           const FailurePause& pause = {});

}  // namespace quorvant::remote
