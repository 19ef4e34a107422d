// Copies of the built program started together on a fresh data folder: the tweak archive is
// unpacked once, the copies that come while it unpacks wait for it, and none answers from a
// partial catalog.
#include <filesystem>
#include <gtest/gtest.h>
#include <functional>
#include <optional>

#include "core/json.h"
#include "platform/fs.h"
#include "platform/shared_file.h"
#include "quorvant_child.h"
#include "support/eventually.h"
#include "support/lock_holder.h"
#include "support/test_machine.h"

namespace quorvant::testing {
namespace {

namespace fs = std::filesystem;

class UnpackTogetherTest : public MachineTest {
 protected:
  // The tweak ids of a --check document, or its text when it is none.
  static std::string checked_ids(const fs::path& out) {
    auto text = platform::read_file(out.string());
    if (!text) return "no document: " + text.error();
    auto doc = Json::parse(*text, nullptr, false);
    if (!doc.is_object() || !doc.contains("statuses") || !doc["statuses"].is_object()) return *text;
    Json ids = Json::array();
    for (const auto& [id, status] : doc["statuses"].items()) ids.push_back(id);
    return ids.dump();
  }
};

TEST_F(UnpackTogetherTest, CopiesStartedAtOnceAnswerFromTheWholeCatalog) {
  constexpr int COPIES = 3;
  std::vector<std::optional<platform::Process>> copies;
  for (int i = 0; i < COPIES; ++i) {
    std::string out = (temp_.path() / ("check" + std::to_string(i) + ".json")).string();
    auto started = platform::spawn(quorvant_command({"--check", "--out", out}, temp_.path()));
    EXPECT_TRUE(started) << started.error();
    copies.push_back(started ? std::optional(std::move(*started)) : std::nullopt);
  }
  std::vector<int> codes;
  for (auto& copy : copies) codes.push_back(copy ? copy->wait() : -1);

  // One copy alone, once the archive is in place, answers from the whole catalog.
  ChildRun alone = run_quorvant({"--check", "--out", "alone.json"}, temp_.path());
  ASSERT_EQ(alone.code, 0);
  std::string whole = checked_ids(temp_.path() / "alone.json");
  ASSERT_GT(Json::parse(whole, nullptr, false).size(), 100u) << whole;
  for (int i = 0; i < COPIES; ++i) {
    SCOPED_TRACE("copy " + std::to_string(i));
    EXPECT_EQ(codes[i], 0);
    EXPECT_EQ(checked_ids(temp_.path() / ("check" + std::to_string(i) + ".json")), whole);
  }
}

// The tweak archive's unpacking lock, kept by another copy or not usable at all: a first start
// waits a bounded time, then says what is wrong with that lock instead of "no catalog".
TEST_F(UnpackTogetherTest, AnUnpackingLockThatCannotBeTakenIsNamed) {
  const fs::path lock = local_app_data() / "Quorvant" / "unpack-tweaks.lock";
  struct Case {
    const char* name;
    std::function<std::expected<std::optional<LockHolder>, std::string>()> block;
    std::string error;
  };
  const Case cases[] = {
      {"kept by another copy", [&]() -> std::expected<std::optional<LockHolder>, std::string> {
         auto holder = LockHolder::hold(lock);
         if (!holder) return std::unexpected(holder.error());
         return std::optional(std::move(*holder));
       }, platform::lock_busy_text(lock.string())},
      {"a folder in its place", [&]() -> std::expected<std::optional<LockHolder>, std::string> {
         fs::remove_all(lock);
         fs::create_directories(lock);
         return std::nullopt;
       }, platform::lock_unusable_text(lock.string(), platform::system_error_text(EISDIR))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(lock.parent_path());
    auto blocked = c.block();
    ASSERT_TRUE(blocked) << blocked.error();
    fs::path out = temp_.path() / "list.json";
    auto started = platform::spawn(quorvant_command({"--list", "--out", out.string()}, temp_.path()));
    ASSERT_TRUE(started) << started.error();
    auto code = started->wait_for(platform::LOCK_WAIT + wait_limit());
    if (!code) started->kill_tree();
    ASSERT_TRUE(code) << "the start was still waiting for the lock";
    EXPECT_EQ(*code, 2);
    EXPECT_EQ(Json::parse(read_text(out)), (Json{{"error", c.error}}));
    EXPECT_FALSE(fs::exists(local_app_data() / "Quorvant" / "portable"));
  }
}

}  // namespace
}  // namespace quorvant::testing
