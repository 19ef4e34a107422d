/*
 * Exercises check_update, the cache it leaves behind and the commands update_check and update_last
 * on top of them. A check answers from the cache when that is fresh, verified and of the right
 * channel; otherwise it fetches the manifest and its signature, verifies them and rewrites the
 * cache. The test server's hit counts tell the two paths apart, as does the checked time, which
 * keeps its old value when the cache answers. Most tests pass their own time to check_update, so
 * ages are exact and nobody has to wait.
 */
#include "updater/update_check.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "shell/command.h"
#include "update_fixture.h"

namespace quorvant::updater {
namespace {

using namespace std::chrono_literals;
using core::SystemTimeNs;
using testing::UpdateTest;

class CheckUpdateTest : public UpdateTest {
 protected:
  // The quarter second shows that milliseconds survive, written out as .250 in the checked field.
  SystemTimeNs now_ = *core::parse_rfc3339("2025-03-01T10:00:00.25Z");

  // Gives a null Json if the file cannot be read.
  Json cache_file() {
    auto text = platform::read_file(update_cache_path());
    return text ? *core::parse_json_strict(*text, "update.json") : Json();
  }
};

TEST_F(CheckUpdateTest, FetchesVerifiesAndCachesTheManifest) {
  Json m = manifest("stable");
  // Non-ASCII letters, quotes and a backslash all have to survive being stored as a JSON string
  // inside the cache; a changed byte would break the signature.
  m["notes"] = "https://quorvant.app/заметки?a=\"1\"\\n";
  std::string body = core::to_pretty(m) + "\n";
  publish("stable", body);
  auto info = check_update("stable", false, now_);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["version"], "0.7.0");
  // 1 means that the published version is newer than the running one.
  EXPECT_EQ((*info)["cmp"], 1);
  EXPECT_EQ((*info)["checked"], "2025-03-01T10:00:00.250+00:00");

  // The cache is compact, in key order, and keeps the body and the signature byte for byte.
  std::string text = *platform::read_file(update_cache_path());
  EXPECT_TRUE(text.starts_with(R"({"checked":"2025-03-01T10:00:00.250+00:00","channel":"stable","body":")")) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  Json cache = cache_file();
  // Parsing undoes the cache's escaping, so this compares the body as it was served, final line
  // break included.
  EXPECT_EQ(cache["body"], body);
  EXPECT_EQ(cache["sig"], sign(body));
}

TEST_F(CheckUpdateTest, ReusesACacheYoungerThanTwentyHours) {
  publish("stable", manifest("stable"));
  ASSERT_TRUE(check_update("stable", false, now_));
  // Twenty hours are 72000 seconds: at 71999.999 the cache still answers, and at exactly 72000 it
  // no longer does.
  auto again = check_update("stable", false, now_ + 71999s + 999ms);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["checked"], "2025-03-01T10:00:00.250+00:00");
  EXPECT_EQ(server_.hits(manifest_path("stable")), 1);

  auto stale = check_update("stable", false, now_ + 72000s);
  ASSERT_TRUE(stale);
  // 10:00 plus twenty hours is 06:00 the next day, so this time comes from the new fetch.
  EXPECT_EQ((*stale)["checked"], "2025-03-02T06:00:00.250+00:00");
  EXPECT_EQ(server_.hits(manifest_path("stable")), 2);
}

TEST_F(CheckUpdateTest, ForceAlwaysFetches) {
  publish("stable", manifest("stable"));
  ASSERT_TRUE(check_update("stable", true, now_));
  // One second later the cache would still be fresh; force skips it and fetches both the manifest
  // and the signature again.
  auto second = check_update("stable", true, now_ + 1s);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["checked"], "2025-03-01T10:00:01.250+00:00");
  EXPECT_EQ(server_.hits(manifest_path("stable")), 2);
  EXPECT_EQ(server_.hits(sig_path("stable")), 2);
}

TEST_F(CheckUpdateTest, ACheckedTimeFarInTheFutureIsStale) {
  publish("stable", manifest("stable"));
  ASSERT_TRUE(check_update("stable", false, now_));
  // The cached time is now 4 minutes ahead of the clock, which is tolerated. The cache is not
  // rewritten, so the next call sees the same time 6 minutes ahead and fetches.
  ASSERT_TRUE(check_update("stable", false, now_ - 4min));  // a clock set back a little: still fresh
  EXPECT_EQ(server_.hits(manifest_path("stable")), 1);
  ASSERT_TRUE(check_update("stable", false, now_ - 6min));  // far ahead of now: fetched again
  EXPECT_EQ(server_.hits(manifest_path("stable")), 2);
}

// The cache file holds a single result, so checking stable replaces what beta had stored.
TEST_F(CheckUpdateTest, OneChannelAtATime) {
  publish("beta", manifest("beta", "0.8.0-beta"));
  publish("stable", manifest("stable"));
  ASSERT_TRUE(check_update("beta", false, now_));
  ASSERT_TRUE(check_update("stable", false, now_));
  EXPECT_EQ(server_.hits(manifest_path("stable")), 1);  // a beta cache does not answer for stable
  EXPECT_EQ(cache_file()["channel"], "stable");
  EXPECT_FALSE(read_update_cache("beta"));
  // Without a channel, whichever result is stored will do.
  ASSERT_TRUE(read_update_cache(std::nullopt));
  EXPECT_EQ(read_update_cache(std::nullopt)->manifest.channel, "stable");
}

TEST_F(CheckUpdateTest, AnEditedCacheCountsAsNone) {
  publish("stable", manifest("stable"));
  ASSERT_TRUE(check_update("stable", false, now_));
  Json cache = cache_file();
  std::string body = cache["body"];
  // Changes the version in the cached body but leaves the stored signature alone. Reading the
  // cache verifies it again, so the edit makes it count as absent, and the check one second later
  // fetches although the cache is young.
  body[body.find("0.7.0")] = '9';
  cache["body"] = body;
  write_text(update_cache_path(), core::to_compact(cache));
  EXPECT_FALSE(read_update_cache("stable"));
  ASSERT_TRUE(check_update("stable", false, now_ + 1s));
  EXPECT_EQ(server_.hits(manifest_path("stable")), 2);

  // An empty file, missing keys, text that is not JSON, a missing signature and a checked value of
  // the wrong type all read as no cache, without an error.
  for (const char* broken : {"", "{}", "not json", R"({"checked":"x","channel":"stable","body":"{}"})",
                             R"({"checked":1,"channel":"stable","body":"{}","sig":""})"}) {
    write_text(update_cache_path(), broken);
    EXPECT_FALSE(read_update_cache(std::nullopt)) << broken;
  }
}

TEST_F(CheckUpdateTest, RefusesWhatDoesNotBelong) {
  EXPECT_EQ(check_update("Stable", false, now_).error(), "Неизвестный канал обновлений");

  // The signature is valid here; it is the channel named inside the manifest that differs from the
  // one asked for.
  publish("stable", manifest("beta"));
  EXPECT_EQ(check_update("stable", false, now_).error(), "Файл обновлений от другого канала");

  std::string body = core::to_compact(manifest("stable"));
  // The byte FF occurs neither in base64 nor in valid UTF-8, so the signature counts as damaged
  // rather than as a mismatch.
  publish("stable", body, "\xFF" + sign(body));
  EXPECT_EQ(check_update("stable", false, now_).error(), "Подпись файла обновлений повреждена");

  // A well-formed signature for a body one blank longer, which leads to the mismatch message
  // instead.
  publish("stable", body, sign(body + " "));
  EXPECT_EQ(check_update("stable", false, now_).error(),
            "Подпись файла обновлений не сошлась: файл подменён или повреждён");
  // None of the refusals above may have written a cache.
  EXPECT_FALSE(platform::path_exists(update_cache_path()));

  testing::ScopedEnv plain("QUORVANT_UPDATE_URL", "http://updates.example:8080/");
  EXPECT_EQ(check_update("stable", false, now_).error(), "Адрес обновлений должен начинаться с https://");
}

TEST_F(CheckUpdateTest, AFailedFetchIgnoresAStaleCache) {
  publish("stable", manifest("stable"));
  ASSERT_TRUE(check_update("stable", false, now_));
  server_.set(manifest_path("stable"), {.status = 404});
  // At 30 hours the cache is past its limit, and the failure is reported instead of falling back
  // to the old result.
  EXPECT_EQ(check_update("stable", false, now_ + 30h).error(), "На сайте нет такого файла обновлений");
  server_.set(manifest_path("stable"), {.status = 503});
  // Back at now_ the cache would be fresh, so force is needed to reach the server and its 503.
  EXPECT_EQ(check_update("stable", true, now_).error(), "Сайт обновлений ответил ошибкой 503");
}

TEST_F(CheckUpdateTest, AnUnwritableCacheDoesNotFailTheCheck) {
  // A directory at the cache's path makes writing the file fail, while the fetched result must
  // still be returned.
  std::filesystem::create_directories(platform::host_path(update_cache_path()));  // a folder in its place
  publish("stable", manifest("stable"));
  auto info = check_update("stable", false, now_);
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(platform::is_directory(update_cache_path()));
}

class UpdateCommandsTest : public UpdateTest {};

// "Stable" is a proper string and passes decoding, so its refusal comes from the check itself.
// With no arguments the channel is the one reported, and a force of the wrong type is refused
// before anything is fetched.
TEST_F(UpdateCommandsTest, UpdateCheckDecodesChannelThenForce) {
  EXPECT_EQ(shell::invoke_command("update_check", Json{{"channel", "Stable"}, {"force", false}}).error(),
            "Неизвестный канал обновлений");
  EXPECT_EQ(shell::invoke_command("update_check", Json::object()).error(),
            "invalid args `channel` for command `update_check`: command update_check missing required key channel");
  EXPECT_EQ(shell::invoke_command("update_check", Json{{"channel", "beta"}, {"force", "yes"}}).error(),
            "invalid args `force` for command `update_check`: invalid type: string \"yes\", expected a boolean");
  publish("beta", manifest("beta"));
  auto info = shell::invoke_command("update_check", Json{{"channel", "beta"}, {"force", false}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["channel"], "beta");
  auto cached = shell::invoke_command("update_check", Json{{"channel", "beta"}, {"force", false}});
  // An equal checked time and a single hit show that the second call was answered from the cache.
  EXPECT_EQ((*cached)["checked"], (*info)["checked"]);
  EXPECT_EQ(server_.hits(manifest_path("beta")), 1);
}

TEST_F(UpdateCommandsTest, UpdateLastShowsTheLastVerifiedResult) {
  EXPECT_EQ(shell::invoke_command("update_last", Json::object()), Json(nullptr));
  publish("beta", manifest("beta"));
  auto info = shell::invoke_command("update_check", Json{{"channel", "beta"}, {"force", false}});
  ASSERT_TRUE(info);
  // Nothing is published for stable, so this check fails and must leave the beta result in the
  // cache for update_last to show.
  EXPECT_FALSE(shell::invoke_command("update_check", Json{{"channel", "stable"}, {"force", false}}));  // 404
  EXPECT_EQ(shell::invoke_command("update_last", Json::object()), *info);

  Json cache = *core::parse_json_strict(*platform::read_file(update_cache_path()), "update.json");
  // A trailing blank leaves the JSON readable but no longer matches the signature, so update_last
  // returns null, just as it does before any check.
  cache["body"] = std::string(cache["body"]) + " ";
  write_text(update_cache_path(), core::to_compact(cache));
  EXPECT_EQ(shell::invoke_command("update_last", Json::object()), Json(nullptr));
}

}  // namespace
}  // namespace quorvant::updater
