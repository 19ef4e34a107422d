/*
 * Pins which commands a remote helper may send and how they are worded for people. The validator
 * is driven by a table of command names and JSON arguments and yields either a value or a refusal
 * text; the describer turns a command with its arguments into one line. Both are called directly,
 * with no session, server or machine fixture, so a new command or limit needs rows in these tables
 * and nothing else here.
 */
#include "remote/remote_command.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace quorvant::remote {
namespace {

// Gives T0 to T(n-1), each a valid id, so that the count alone decides the case. Starting from an
// array makes n = 0 an empty list and not null.
Json ids(size_t n) {
  Json out = Json::array();
  for (size_t i = 0; i < n; ++i) out.push_back("T" + std::to_string(i));
  return out;
}

// The keys differ, so the object has exactly n members; a repeated key would overwrite and the
// limit of 20 would not be reached.
Json values(size_t n) {
  Json out = Json::object();
  for (size_t i = 0; i < n; ++i) out["k" + std::to_string(i)] = "v";
  return out;
}

TEST(RemoteCommand, WhitelistAndArgumentRules) {
  struct Case {
    const char* cmd;
    Json args;
    bool allowed;
  };
  // Null stands for a command without arguments: ping accepts it, level_undo does not.
  const Json absent = nullptr;
  // Limits come as pairs, the last accepted size and the first refused one: 24 and 25 characters
  // for an id, 300 and 301 ids, 40 and 41 for a level, 20 and 21 option values, 200 and 201
  // characters in a value. Names and actions are case-sensitive, an unexpected extra key refuses
  // the command, and one bad id refuses the whole list. A ts may be empty, but a lowercase t or a
  // Z is refused, and so are 41 digits for length alone.
  const Case cases[] = {
      {"ping", absent, true},
      {"ping", Json::object(), true},
      {"ping", {{"x", 1}}, false},
      {"ping", Json::array(), false},
      {"Ping", absent, false},
      {"status", absent, true},
      {"measure", Json::object(), true},
      {"measure", 5, false},
      {"", absent, false},
      {"reboot", absent, false},
      {"tweak", {{"id", "DisableTelemetry_2"}, {"action", "apply"}}, true},
      {"tweak", {{"id", "a-b"}, {"action", "revert"}}, true},
      {"tweak", {{"id", std::string(24, 'x')}, {"action", "apply"}}, true},
      {"tweak", {{"id", std::string(25, 'x')}, {"action", "apply"}}, false},
      {"tweak", {{"id", "a.b"}, {"action", "apply"}}, false},
      {"tweak", {{"id", ""}, {"action", "apply"}}, false},
      {"tweak", {{"id", "x"}}, false},
      {"tweak", {{"id", "x"}, {"action", "Apply"}}, false},
      {"tweak", {{"id", "x"}, {"action", "apply"}, {"extra", 1}}, false},
      {"tweak", {{"id", 5}, {"action", "apply"}}, false},
      {"tweak", Json::array({"x", "apply"}), false},
      {"tweaks", {{"ids", ids(300)}, {"action", "apply"}}, true},
      {"tweaks", {{"ids", ids(301)}, {"action", "apply"}}, false},
      {"tweaks", {{"ids", ids(0)}, {"action", "apply"}}, false},
      {"tweaks", {{"ids", {"ok", "b.d"}}, {"action", "revert"}}, false},
      {"tweaks", {{"ids", "T1"}, {"action", "revert"}}, false},
      {"level", {{"level", std::string(40, 'L')}}, true},
      {"level", {{"level", std::string(41, 'L')}}, false},
      {"level", {{"level", 2}}, false},
      {"options", {{"id", "T1"}, {"values", values(20)}}, true},
      {"options", {{"id", "T1"}, {"values", values(21)}}, false},
      {"options", {{"id", "T1"}, {"values", {{"size", std::string(200, 'z')}}}}, true},
      {"options", {{"id", "T1"}, {"values", {{"size", std::string(201, 'z')}}}}, false},
      {"options", {{"id", "T1"}, {"values", {{"size", "a\tb"}}}}, false},
      {"options", {{"id", "T1"}, {"values", {{"size", "a\u0085b"}}}}, false},
      {"options", {{"id", "T1"}, {"values", {{"size", 4}}}}, false},
      {"options", {{"id", "T1"}, {"values", {{"bad key", "v"}}}}, false},
      {"options", {{"id", "T1"}, {"values", Json::array()}}, false},
      {"options", {{"id", "T1"}}, false},
      {"level_undo", {{"ts", "2025-01-31T10:15:00.250"}}, true},
      {"level_undo", {{"ts", ""}}, true},
      {"level_undo", {{"ts", "2025-01-31 10:15:00"}}, true},
      {"level_undo", {{"ts", "2025-01-31t10:15"}}, false},
      {"level_undo", {{"ts", "2025-01-31Z"}}, false},
      {"level_undo", {{"ts", std::string(41, '1')}}, false},
      {"level_undo", {{"ts", 20250131}}, false},
      {"level_undo", absent, false},
  };
  for (const Case& c : cases) {
    // The arguments are cut for the trace because some rows hold hundreds of ids.
    SCOPED_TRACE(std::string(c.cmd) + " " + core::to_compact(c.args).substr(0, 80));
    auto got = validate_remote_command(c.cmd, c.args);
    EXPECT_EQ(got.has_value(), c.allowed);
    if (!c.allowed) {
      // The text names the command and not the broken rule, so a bad argument reads the same as an
      // unknown command.
      EXPECT_EQ(got.error(), "команда «" + std::string(c.cmd) + "» не разрешена");
    }
  }
}

// The cut counts characters, not bytes: 45 Cyrillic letters are 90 bytes, and the 40 that remain
// are 80. A cut at 40 bytes would keep only 20 of them.
TEST(RemoteCommand, RefusalQuotesTheFirst40Characters) {
  std::string cyr;
  for (int i = 0; i < 45; ++i) cyr += "й";
  EXPECT_EQ(validate_remote_command(cyr, nullptr).error(), "команда «" + cyr.substr(0, 80) + "» не разрешена");
  EXPECT_EQ(validate_remote_command(std::string(50, 'n'), nullptr).error(), "команда «" + std::string(40, 'n') + "» не разрешена");
}

TEST(RemoteCommand, DescriptionsNameTheChange) {
  struct Case {
    const char* cmd;
    Json args;
    const char* text;
  };
  // A list is given with its count and its ids joined by commas, even when it holds one. Changed
  // options name the tweak but not the values, and ping and status, which change nothing, come
  // back as their bare names.
  const Case cases[] = {
      {"tweak", {{"id", "T1"}, {"action", "apply"}}, "Включил твик T1"},
      {"tweak", {{"id", "T1"}, {"action", "revert"}}, "Выключил твик T1"},
      {"tweaks", {{"ids", {"A", "B", "C"}}, {"action", "apply"}}, "Включил твики (3): A, B, C"},
      {"tweaks", {{"ids", {"A"}}, {"action", "revert"}}, "Выключил твики (1): A"},
      {"level", {{"level", "basic"}}, "Запустил уровень basic"},
      {"options", {{"id", "T2"}, {"values", Json::object()}}, "Изменил настройки твика T2"},
      {"level_undo", {{"ts", "2025-01-31 10:15:00"}}, "Откатил уровень от 2025-01-31 10:15:00"},
      {"measure", nullptr, "Запросил замер системы"},
      {"ping", nullptr, "ping"},
      {"status", nullptr, "status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe_remote_command(c.cmd, c.args), c.text);
  }
}

}  // namespace
}  // namespace quorvant::remote
