/*
 * Keeps one local account in a JSON file: a generated code, a login, a password hash, an avatar
 * and a creation date. Loading creates and saves a code when there is no valid one, so callers
 * receive an account even on first use. The setters load, change, save and load again under one
 * mutex. What they return is an AccountInfo, which tells whether a password is set but does not
 * carry the hash.
 */
#include "remote/account.h"

#include <mutex>
#include <thread>

#include "core/json.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/fs.h"
#include "platform/local_time.h"
#include "platform/regular_file.h"
#include "remote/code.h"
#include "remote/login_rules.h"
#include "remote/password_hash.h"
#include "shell/data_dir.h"

namespace quorvant::remote {
namespace {

constexpr std::string_view AVATAR_PREFIX = "data:image/";
constexpr auto LOGIN_FAILURE_PAUSE = std::chrono::milliseconds(800);

// One load-change-save at a time within the process.
std::mutex& account_mutex() {
  static std::mutex m;
  return m;
}

std::optional<StoredAccount> parse_account(std::string_view text) {
  auto json = core::parse_json_strict(text, "account.json");
  if (!json || !json->is_object()) return std::nullopt;
  StoredAccount account;
  // All five fields must be present as strings; one missing or of another type rejects the whole
  // record. Other keys are ignored.
  for (auto [key, field] : {std::pair{"code", &account.code}, {"login", &account.login}, {"hash", &account.hash},
                            {"avatar", &account.avatar}, {"created", &account.created}}) {
    auto it = json->find(key);
    if (it == json->end() || !it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  return account;
}

// The caller must hold account_mutex, because this may write the file. It must not call
// load_account, which would lock the same non-recursive mutex again.
StoredAccount load_locked() {
  StoredAccount account;
  if (auto text = platform::read_regular_file(account_path(), platform::RECORD_SIZE_LIMIT)) {
    if (auto parsed = parse_account(*text)) account = std::move(*parsed);
  }
  // A code of the wrong length, including the empty one of a new account, is replaced together
  // with the date. Login, hash and avatar from a readable file are kept.
  if (count_characters(account.code) == ACCOUNT_CODE_LENGTH) return account;
  account.code = generate_code(ACCOUNT_CODE_ALPHABET, ACCOUNT_CODE_LENGTH);
  account.created = platform::format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d");
  (void)save_account(account);
  return account;
}

AccountInfo info_of(const StoredAccount& account) {
  return {account.code, account.login, !account.hash.empty(), account.avatar, account.created};
}

}  // namespace

Json AccountInfo::to_json() const {
  Json out = Json::object();
  out["code"] = code;
  out["login"] = login;
  out["hasPassword"] = has_password;
  out["avatar"] = avatar;
  out["created"] = created;
  return out;
}

std::string account_path() { return shell::data_file_path("account.json"); }

StoredAccount load_account() {
  std::lock_guard lock(account_mutex());
  return load_locked();
}

// Takes no lock itself: the functions here call it while holding account_mutex, and locking again
// would deadlock.
std::expected<void, std::string> save_account(const StoredAccount& account) {
  (void)shell::app_data_dir();  // creates the directory
  Json out = Json::object();
  out["code"] = account.code;
  out["login"] = account.login;
  out["hash"] = account.hash;
  out["avatar"] = account.avatar;
  out["created"] = account.created;
  return platform::write_file_atomic(account_path(), core::to_pretty(out));
}

AccountInfo load_account_info() { return info_of(load_account()); }

std::expected<AccountInfo, std::string> set_login_and_password(std::string_view login, std::string_view password,
                                                               std::optional<std::string_view> old_password) {
  std::lock_guard lock(account_mutex());
  StoredAccount account = load_locked();
  auto trimmed = valid_login(login);
  if (!trimmed) return std::unexpected(LOGIN_RULE_MESSAGE);
  if (!valid_password(password)) return std::unexpected(PASSWORD_RULE_MESSAGE);
  // The first password needs no old one. Once a hash exists, a missing old password is refused
  // just like a wrong one.
  if (!account.hash.empty() && (!old_password || !verify_password(account.hash, *old_password)))
    return std::unexpected(OLD_PASSWORD_MESSAGE);
  std::string hash = TRY(hash_password(password));
  account.login = std::move(*trimmed);
  account.hash = std::move(hash);
  TRY(save_account(account));
  // Read back from the file, so the caller sees what was stored.
  return info_of(load_locked());
}

std::expected<AccountInfo, std::string> set_avatar(std::string_view data_url) {
  // An empty string passes and clears the avatar. Otherwise the size in bytes and the prefix are
  // checked; the image data itself is not decoded.
  if (!data_url.empty() && (data_url.size() > MAX_AVATAR_BYTES || !data_url.starts_with(AVATAR_PREFIX)))
    return std::unexpected(AVATAR_RULE_MESSAGE);
  std::lock_guard lock(account_mutex());
  StoredAccount account = load_locked();
  account.avatar = std::string(data_url);
  TRY(save_account(account));
  return info_of(load_locked());
}

std::expected<AccountInfo, std::string> verify_local_login(std::string_view login, std::string_view password,
                                                           const FailurePause& pause) {
  // The mutex is free again once this returns, so the hash check and the pause below do not hold
  // up other callers.
  StoredAccount account = load_account();
  // With no password set, every login is refused at once, without the pause.
  if (account.hash.empty()) return std::unexpected(NO_PASSWORD_MESSAGE);
  // Spaces around the given login are ignored, but letter case counts. A wrong login and a wrong
  // password lead to the same pause and the same message.
  if (core::trim_unicode(login) != account.login || !verify_password(account.hash, password)) {
    // A `pause` given by the caller replaces the 800 ms sleep.
    if (pause) {
      pause();
    } else {
      std::this_thread::sleep_for(LOGIN_FAILURE_PAUSE);
    }
    return std::unexpected(BAD_LOGIN_MESSAGE);
  }
  return info_of(account);
}

}  // namespace quorvant::remote
