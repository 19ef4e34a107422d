/*
 * Tests how a command's arguments are checked against a list of fields, first through check_record
 * alone and then through a registered command. check_sample describes one record; the first test
 * calls it directly, and the second gives it to register_rows as the check of the `sample`
 * argument. A call with bad arguments gets the message about them, while a call whose arguments
 * pass still ends in an error, the one saying that the command is unavailable.
 */
#include "shell/placeholder.h"

#include <gtest/gtest.h>

namespace quorvant::shell::placeholder {
namespace {

// The order of the fields matters: the array form is matched by position, so `["a", 1.5, ["t"],
// false]` fills name, size, tags and on. An optional field may be null, a defaulted one may be
// left out but not be null.
std::expected<void, std::string> check_sample(const Json& value) {
  return check_record(value, "Sample",
                      {{"name", Field::text, Presence::required},
                       {"size", Field::number, Presence::optional},
                       {"tags", Field::texts, Presence::defaulted},
                       {"on", Field::boolean, Presence::defaulted}});
}

TEST(CheckRecord, ReadsObjectAndArrayFormsWithTheirMessages) {
  struct Case {
    const char* json;
    const char* error;  // "" when accepted
  };
  const Case cases[] = {
      {R"({"name": "a"})", ""},
      {R"({"name": "a", "size": null, "tags": [], "on": true, "extra": 1})", ""},
      {R"(["a", 1.5, ["t"], false])", ""},
      {R"(["a"])", ""},
      {R"({"size": 1})", "missing field `name`"},
      {R"({"name": null})", "invalid type: null, expected a string"},
      {R"({"name": "a", "tags": null})", "invalid type: null, expected a sequence"},
      {R"({"name": "a", "on": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"name": "a", "size": "big"})", "invalid type: string \"big\", expected f64"},
      {R"([])", "invalid length 0, expected struct Sample with 4 elements"},
      {R"(["a", 1, [], true, 5])", "invalid length 5, expected struct Sample with 4 elements"},
      {R"("a")", "invalid type: string \"a\", expected struct Sample"},
  };
  for (const Case& c : cases) {
    auto result = check_sample(Json::parse(c.json));
    if (!*c.error) {
      // The streamed error() is evaluated just when the expectation fails, that is, when there is
      // an error to read.
      EXPECT_TRUE(result) << c.json << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.json;
      EXPECT_EQ(result.error(), c.error) << c.json;
    }
  }
}

TEST(Placeholder, ReadsItsArgumentsThenSaysItIsNotAvailable) {
  // A static, so that the row is registered once even if the test is repeated within one process.
  static bool registered = [] {
    register_rows({{"test_placeholder", RunMode::task, Guard::none,
                   {{"sample", Arg::record, check_sample}, {"count", Arg::optional_u32}}}});
    return true;
  }();
  ASSERT_TRUE(registered);
  EXPECT_EQ(invoke_command_payload("test_placeholder", Payload::text(R"({"sample": {"name": "a"}})")).error(),
            "Команда test_placeholder недоступна в этой сборке");
  // The repeated key sits in the raw text and is noticed although both values are good strings;
  // the message gets the argument's name in front.
  EXPECT_EQ(invoke_command_payload("test_placeholder", Payload::text(R"({"sample": {"name": "a", "name": "b"}})"))
                .error(),
            "invalid args `sample` for command `test_placeholder`: duplicate field `name`");
  EXPECT_EQ(invoke_command("test_placeholder", Json{{"sample", {{"name", "a"}}}, {"count", -1}}).error(),
            "invalid args `count` for command `test_placeholder`: invalid value: integer `-1`, expected u32");
}

}  // namespace
}  // namespace quorvant::shell::placeholder
