/*
 * Follows a shell command from its JSON arguments to its reply. The first tests build CommandArgs
 * directly, from a Json value, JSON text or a bytes payload, and pin the exact error strings of
 * its readers. The Dispatch tests register a set of commands once and run them through
 * invoke_command, which returns the result, or dispatch_command, which hands it to a callback.
 * Handlers and tests also meet in two namespace-level variables: where_thread is read after the
 * reply, and blocking_gate has to be filled before its command is dispatched.
 */
#include "shell/command.h"

#include <atomic>
#include <deque>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/json_record.h"
#include "shell/main_thread.h"
#include "support/eventually.h"

namespace quorvant::shell {
namespace {

using quorvant::testing::eventually;

// The head shared by all errors about key `on`. It stays the same whichever reader refuses the
// value, so the tests add only the reader's own text.
const std::string WRAP_ON = "invalid args `on` for command `tray_set`: ";

TEST(CommandArgs, ReadsEachTypeAndWrapsErrors) {
  // Nested braces decide the JSON shape: {"a", "b"} becomes an array, while {{"k", "v"}}, a list
  // of pairs led by strings, becomes an object.
  CommandArgs args("tray_set", Json{{"on", "true"},
                                    {"n", 5},
                                    {"neg", -1},
                                    {"big", 5000000000ULL},
                                    {"f", nullptr},
                                    {"x", 1.5},
                                    {"list", {"a", "b"}},
                                    {"mixed", {"a", 1}},
                                    {"opts", {{"k", "v"}}},
                                    {"badopts", {{"k", true}}}});
  // The string "true" is not converted; only a JSON boolean passes.
  EXPECT_EQ(args.boolean("on").error(), WRAP_ON + "invalid type: string \"true\", expected a boolean");
  // An absent key and a null value are told apart: the first reports a missing required key, the
  // second an invalid type.
  EXPECT_EQ(args.boolean("absent").error(),
            "invalid args `absent` for command `tray_set`: command tray_set missing required key absent");
  EXPECT_EQ(args.boolean("f").error(), "invalid args `f` for command `tray_set`: invalid type: null, expected a boolean");
  EXPECT_EQ(args.u32("n").value(), 5u);
  // Integers outside the range are an "invalid value", while 1.5 is an "invalid type". The u32
  // maximum is 4294967295, so 5000000000 fails here and is accepted by u64 below.
  EXPECT_EQ(args.u32("neg").error(), "invalid args `neg` for command `tray_set`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(args.u32("big").error(),
            "invalid args `big` for command `tray_set`: invalid value: integer `5000000000`, expected u32");
  EXPECT_EQ(args.u32("x").error(), "invalid args `x` for command `tray_set`: invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(args.u64("big").value(), 5000000000ULL);
  EXPECT_EQ(args.u64("neg").error(), "invalid args `neg` for command `tray_set`: invalid value: integer `-1`, expected u64");
  // An integer widens to a floating-point number, so 5 reads as 5.0.
  EXPECT_EQ(args.number("n").value(), 5.0);
  EXPECT_EQ(args.number("on").error(), WRAP_ON + "invalid type: string \"true\", expected f64");
  // For any(), null is a value like others, not an error.
  EXPECT_TRUE(args.any("f").value().is_null());
  EXPECT_EQ(args.text("list").error(), "invalid args `list` for command `tray_set`: invalid type: sequence, expected a string");
  EXPECT_EQ(args.texts("list").value(), (std::vector<std::string>{"a", "b"}));
  // The message describes the offending element, the integer 1, but names the key of the whole
  // list.
  EXPECT_EQ(args.texts("mixed").error(),
            "invalid args `mixed` for command `tray_set`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(args.optional_text_map("opts").value()->at("k"), "v");
  EXPECT_EQ(args.optional_text_map("badopts").error(),
            "invalid args `badopts` for command `tray_set`: invalid type: boolean `true`, expected a string");
  EXPECT_EQ(args.optional_text_map("list").error(),
            "invalid args `list` for command `tray_set`: invalid type: sequence, expected a map");
}

// Null and absent both give an empty optional inside a successful result. A present value of the
// wrong type is still an error, so callers have to check for failure before looking at the
// optional.
TEST(CommandArgs, OptionalFormsTakeAbsentAndNullAsNothing) {
  CommandArgs args("pick_path", Json{{"filter", nullptr}, {"five", 5}, {"limit", 7}});
  EXPECT_FALSE(args.optional_text("filter").value());
  EXPECT_FALSE(args.optional_text("absent").value());
  EXPECT_FALSE(args.optional_u32("filter").value());
  EXPECT_FALSE(args.optional_texts("absent").value());
  EXPECT_EQ(args.optional_u64("limit").value(), 7u);
  EXPECT_EQ(args.optional_text("five").error(),
            "invalid args `five` for command `pick_path`: invalid type: integer `5`, expected a string");
}

// A bytes payload has no keys to look up. Even the optional reader reports an error instead of
// "nothing", so a call sent in the wrong form can't pass as one that left out the argument.
TEST(CommandArgs, BytesPayloadIsRefusedByEveryJsonArgument) {
  CommandArgs args("write_store", Payload::bytes());
  const std::string message =
      "invalid args `name` for command `write_store`: command write_store expected a value for key name but the IPC "
      "call used a bytes payload";
  EXPECT_EQ(args.text("name").error(), message);
  EXPECT_EQ(args.optional_text("name").error(), message);
}

struct Pair {
  std::string a;
  bool b;
};

// Reads a Pair from an object or from an array whose elements follow the order of the field list,
// so ["x", true] gives a = "x" and b = true. Field `a` is required; `b` falls back to false.
std::expected<Pair, std::string> decode_pair(const Json& v) {
  auto doc = core::JsonDocument::of(v);
  auto r = core::JsonRecord::argument(doc, doc.root(), "struct Pair", {"a", "b"});
  Pair p{r.text("a"), r.boolean_or("b", false)};
  // The readers return plain values and leave failures in the record, so this check has to follow
  // the last read; before it, the fields of p can't be relied on.
  if (r.error()) return std::unexpected(*r.error());
  return p;
}

// Each row is raw JSON text, because a repeated key has to reach the reader as written. Repeats
// are refused anywhere inside the record, even under `n`, which decode_pair doesn't read, but
// tolerated outside it.
TEST(CommandArgs, RecordsFromTextRefuseRepeatedKeys) {
  struct Case {
    const char* text;
    const char* expected;  // the reply's error, or "" for success
  };
  const Case cases[] = {
      {R"({"p": {"a": "x", "b": true}})", ""},
      {R"({"p": ["x", true]})", ""},
      {R"({"p": ["x"]})", ""},
      {R"({"p": {"a": "x", "a": "y"}})", "invalid args `p` for command `test_rec`: duplicate field `a`"},
      {R"({"p": {"b": true}})", "invalid args `p` for command `test_rec`: missing field `a`"},
      {R"({"p": []})", "invalid args `p` for command `test_rec`: invalid length 0, expected struct Pair with 2 elements"},
      {R"({"p": ["x", true, 3]})",
       "invalid args `p` for command `test_rec`: invalid length 3, expected struct Pair with 2 elements"},
      {R"({"p": {"a": 1}})", "invalid args `p` for command `test_rec`: invalid type: integer `1`, expected a string"},
      {R"({"p": "text"})", "invalid args `p` for command `test_rec`: invalid type: string \"text\", expected struct Pair"},
      // Repeated keys outside the record are read as the last value, as the page's JSON allows.
      {R"({"p": {"a": "x"}, "p": {"a": "y"}})", ""},
      {R"({"p": {"a": "x"}, "q": {"z": 1, "z": 2}})", ""},
      {R"({"p": {"a": "x", "n": {"k": 1, "k": 2}}})", "invalid args `p` for command `test_rec`: duplicate field `k`"},
      {R"({"p": )", "invalid args `p` for command `test_rec`: arguments: "},
  };
  for (const auto& c : cases) {
    CommandArgs args("test_rec", Payload::text(c.text));
    auto pair = args.record<Pair>("p", decode_pair);
    if (std::string(c.expected).empty()) {
      // The text after << is evaluated only if the check fails, so error() is not read from a
      // result that holds a value.
      EXPECT_TRUE(pair) << c.text << ": " << pair.error();
    } else {
      ASSERT_FALSE(pair) << c.text;
      // Only the start is compared, since the last row's message goes on with the parser's own
      // wording after "arguments: ".
      EXPECT_TRUE(pair.error().starts_with(c.expected)) << c.text << " gave " << pair.error();
    }
  }
}

// One list may mix both record forms, an object and an array. An error inside an item is reported
// under the list's key, without the item's index.
TEST(CommandArgs, RecordListsDecodeEachItem) {
  CommandArgs good("test_rec", Payload::text(R"({"l": [{"a": "x"}, ["y", true]]})"));
  auto list = good.record_list<Pair>("l", decode_pair);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].a, "y");
  EXPECT_TRUE((*list)[1].b);

  CommandArgs repeated("test_rec", Payload::text(R"({"l": [{"a": "x"}, {"a": "y", "b": true, "b": false}]})"));
  EXPECT_EQ(repeated.record_list<Pair>("l", decode_pair).error(),
            "invalid args `l` for command `test_rec`: duplicate field `b`");
  // A single object is not taken as a list of one.
  CommandArgs not_list("test_rec", Json{{"l", {{"a", "x"}}}});
  EXPECT_EQ(not_list.record_list<Pair>("l", decode_pair).error(),
            "invalid args `l` for command `test_rec`: invalid type: map, expected a sequence");
}

// Where test_where's handler ran, and what test_blocks waits on.
std::atomic<std::thread::id> where_thread;
// Used both as the latch's count and as the number of calls. The two have to agree, or the latch
// would not reach zero.
constexpr int BLOCKED = 24;
// Holds borrowed pointers to locals of the test that blocks, so that test has to outlast the
// handlers using them.
struct Gate {
  std::latch* entered;
  std::shared_future<void>* released;
};
Gate blocking_gate;

// Commands registered once for the whole test program (the table is process-wide).
void register_test_commands() {
  // SetUp calls this before each Dispatch test; call_once makes the repeats do nothing.
  static std::once_flag once;
  std::call_once(once, [] {
    register_command({"test_where", RunMode::task, false, [](const CommandArgs& a) -> CommandResult {
                        // Stored before the argument is read, so the thread is recorded even when
                        // the call ends in an error.
                        where_thread = std::this_thread::get_id();
                        auto on = a.boolean("on");
                        if (!on) return std::unexpected(on.error());
                        return Json(*on);
                      }});
    register_command({"test_blocks", RunMode::task, false, [](const CommandArgs&) -> CommandResult {
                        // Both pointers are used at once, so a test_blocks call made before the
                        // gate is filled would dereference null.
                        Gate gate = blocking_gate;
                        gate.entered->count_down();
                        gate.released->wait();
                        return nullptr;
                      }});
    register_command({"test_echo", RunMode::sync, false, [](const CommandArgs& a) -> CommandResult { return a.any("v"); }});
    // The `true` turns on the guard, so the reply is the guard's refusal and not this handler's 1.
    register_command({"test_guarded", RunMode::task, true, [](const CommandArgs&) -> CommandResult { return 1; }});
    register_command({"test_task_echo", RunMode::task, false, [](const CommandArgs& a) -> CommandResult {
                        auto v = a.u64("v");
                        if (!v) return std::unexpected(v.error());
                        return Json(*v);
                      }});
    register_command({"test_thread", RunMode::thread, false, [](const CommandArgs& a) -> CommandResult {
                        auto v = a.u64("v");
                        if (!v) return std::unexpected(v.error());
                        // The handler's return value is the reply, whatever the thread it started
                        // does.
                        std::thread([] {}).detach();
                        return Json(*v);
                      }});
    register_command({"test_throws", RunMode::task, false, [](const CommandArgs&) -> CommandResult {
                        // The truncated text makes parse throw before get<int> is reached.
                        return Json::parse("{").get<int>();  // a library exception
                      }});
    register_command({"test_sync_throws", RunMode::sync, false, [](const CommandArgs&) -> CommandResult {
                        return Json("text").get<int>();
                      }});
  });
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { register_test_commands(); }
};

// Near misses in case, trailing space or length must not match. invoke_command turns an unknown
// name into an error text, whereas dispatch_command returns false and leaves the callback
// uncalled, so its caller has to answer.
TEST_F(Dispatch, MatchesNamesExactlyAndRefusesUnknownOnes) {
  EXPECT_EQ(invoke_command("test_echo", Json{{"v", {1, 2}}}).value(), Json({1, 2}));
  EXPECT_EQ(invoke_command("test_echo", {{"v", 1}}).value(), 1);  // braces make an object
  for (const char* name : {"Test_echo", "test_echo ", "test_ech", "short", "a_name_of_22_bytes_xxx", ""}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
    EXPECT_EQ(invoke_command(name, Json::object()).error(), "Command " + std::string(name) + " not found");
  }
  bool called = false;
  EXPECT_FALSE(dispatch_command("nothing_here", Json::object(), [&](CommandResult) { called = true; }));
  EXPECT_FALSE(called);
  ASSERT_NE(find_command("test_task_echo"), nullptr);
  EXPECT_EQ(find_command("test_task_echo")->mode, RunMode::task);
}

// A bytes payload can't supply a JSON argument, yet the reply is the guard's text, "Works only in
// the installed version", and not a complaint about the payload.
TEST_F(Dispatch, GuardRefusesBeforeAnyArgumentIsRead) {
  EXPECT_EQ(invoke_command_payload("test_guarded", Payload::bytes()).error(), "Работает только в установленной версии Quorvant");
}

// An exception leaving a handler becomes an ordinary error result in both task and sync mode. Only
// a fragment is matched, because the rest is the JSON library's wording.
TEST_F(Dispatch, ExceptionsBecomeTheErrorText) {
  auto task = invoke_command("test_throws", Json::object());
  ASSERT_FALSE(task);
  EXPECT_NE(task.error().find("parse error"), std::string::npos) << task.error();
  auto sync = invoke_command("test_sync_throws", Json::object());
  ASSERT_FALSE(sync);
  EXPECT_NE(sync.error().find("type must be number"), std::string::npos) << sync.error();
}

TEST_F(Dispatch, ArgumentsNestedPastTheLimitAreRefusedQuickly) {
  // Wraps the number 1 in `depth` levels under key `v`: nested(2, "[", "]") gives {"v": [[1]]}.
  // The outer object adds one more level.
  auto nested = [](size_t depth, std::string_view open, std::string_view close) {
    std::string text = "{\"v\": ";
    for (size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (size_t i = 0; i < depth; ++i) text += close;
    return text + "}";
  };
  // Depth 64 in all, the arguments' object included, is read; one more is not.
  auto fits = invoke_command_payload("test_echo", Payload::text(nested(63, "[", "]")));
  ASSERT_TRUE(fits) << fits.error();
  // 63 opening brackets, the digit 1 and 63 closing brackets make 127 characters.
  EXPECT_EQ(fits->dump().size(), 63u * 2 + 1);
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"one level too deep", nested(64, "[", "]")},
      {"80 KB of arrays", nested(80000, "[", "]")},
      {"160 KB of objects with repeated keys", nested(20000, R"({"k": 1, "k": )", "}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = invoke_command_payload("test_echo", Payload::text(c.text));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "invalid args `v` for command `test_echo`: значение вложено глубже 64 уровней");
  }
  // The refusal names the argument that is too deep, not the one the command reads first.
  std::string deep_second = nested(64, "[", "]");
  // Replaces the six characters {"v":  and the space after them, putting a harmless `v` first and
  // the deep value under a second key. That key holds escaped quotes, which the error shows
  // unescaped.
  deep_second.replace(0, 6, R"({"v": 1, "глубокий \"w\"": )");
  auto reply = invoke_command_payload("test_echo", Payload::text(deep_second));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "invalid args `глубокий \"w\"` for command `test_echo`: значение вложено глубже 64 уровней");
}

// The wrong type of `on` shows that the handler itself read the arguments, and where_thread shows
// that it did so away from the calling thread.
TEST_F(Dispatch, TaskReadsItsArgumentsOnThePool) {
  EXPECT_EQ(invoke_command("test_where", Json{{"on", 1}}).error(),
            "invalid args `on` for command `test_where`: invalid type: integer `1`, expected a boolean");
  EXPECT_NE(where_thread.load(), std::this_thread::get_id());
}

// Every call gets exactly one reply, whatever the way of running, also with many at once.
TEST_F(Dispatch, ManyConcurrentCallsAreEachAnsweredOnce) {
  constexpr int CALLS = 300;
  std::vector<std::atomic<int>> replies(CALLS);
  std::atomic<int> total{0};
  std::promise<void> all;
  // One command for each run mode, chosen by i % 3. Call 7 sends "bad" to test_task_echo and must
  // fail, while call 21 sends "bad" to test_echo and gets it back.
  const char* names[] = {"test_echo", "test_task_echo", "test_thread"};
  for (int i = 0; i < CALLS; ++i) {
    Json v = i % 7 == 0 ? Json("bad") : Json(i);
    bool echo = i % 3 == 0;  // "any" takes "bad" too; the u64 readers refuse it
    // i, v and echo are copied because a reply may arrive after this pass of the loop has ended.
    // The counters and the promise are shared by reference.
    bool known = dispatch_command(names[i % 3], Json{{"v", v}}, [&, i, v, echo](CommandResult r) {
      replies[i]++;
      if (echo || i % 7 != 0) {
        EXPECT_TRUE(r && *r == v) << i;
      } else {
        EXPECT_FALSE(r) << i;
      }
      // Each increment yields a different number, so one callback alone sees CALLS. A second
      // set_value would throw.
      if (++total == CALLS) all.set_value();
    });
    ASSERT_TRUE(known);
  }
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for a wrong second reply
  for (int i = 0; i < CALLS; ++i) EXPECT_EQ(replies[i].load(), 1) << i;
}

// Tasks that block (a hung PowerShell) never starve the others: the pool grows.
TEST_F(Dispatch, BlockedTasksDoNotStarveOthers) {
  // Reaches zero only once 24 handlers are running at the same time, which a pool with fewer
  // threads could not manage.
  std::latch entered(BLOCKED);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  blocking_gate = {&entered, &released};
  std::atomic<int> done{0};
  for (int i = 0; i < BLOCKED; ++i) dispatch_command("test_blocks", Json::object(), [&](CommandResult) { ++done; });
  entered.wait();  // all of them hold a thread at once
  // Runs while all 24 handlers still wait, so it needs a further thread.
  EXPECT_EQ(invoke_command("test_task_echo", Json{{"v", 3}}).value(), 3);
  release.set_value();
  // Waiting for the replies also keeps the latch, the future and the counter alive until the
  // handlers and callbacks are done with them.
  EXPECT_TRUE(eventually([&] { return done == BLOCKED; }, "every blocked task done")) << done;
}

// Replies travel through the main-thread seam, in order, for every way of running.
TEST_F(Dispatch, RepliesArriveThroughTheMainThreadSeam) {
  // Jobs can be posted from worker threads while this thread empties the queue.
  std::mutex mutex;
  std::deque<MainThreadJob> queue;
  set_main_thread_poster([&](MainThreadJob job) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(job));
  });
  std::vector<std::string> order;
  dispatch_command("test_echo", Json{{"v", "sync"}}, [&](CommandResult r) { order.push_back(r->get<std::string>()); });
  dispatch_command("test_task_echo", Json{{"v", 2}}, [&](CommandResult r) { order.push_back(r->dump()); });
  EXPECT_TRUE(order.empty());  // nothing is answered outside the main loop
  // Takes the whole queue under the lock and runs the jobs after releasing it, so a job that posts
  // another one doesn't deadlock on the mutex.
  auto pump = [&] {
    std::deque<MainThreadJob> jobs;
    {
      std::lock_guard lock(mutex);
      jobs.swap(queue);
    }
    for (auto& job : jobs) job();
  };
  // The task's reply is posted at an unknown moment, so the queue has to be pumped again on each
  // try.
  EXPECT_TRUE(eventually([&] {
    pump();
    return order.size() >= 2;
  }));
  // The poster refers to this test's queue and mutex, so it has to be removed before they go out
  // of scope.
  set_main_thread_poster(nullptr);
  EXPECT_EQ(order, (std::vector<std::string>{"sync", "2"}));
}

}  // namespace
}  // namespace quorvant::shell
