/*
 * Translates the lines printed by the deployment scripts into typed messages, and those messages
 * into the JSON the page receives. Each of the four readers trims the line, matches a leading tag
 * and fills its message; blank lines give nothing. They differ on unknown lines: parse_script_line
 * and image_line pass them on as plain text, while iso_line and usb_line drop them. Nothing is
 * remembered between lines, so a reader's result depends on its argument alone. Job rules combine
 * a reader with to_json and is_final to build an event.
 */
#include "deploy/line_protocol.h"

#include <charconv>
#include <limits>

#include "core/text.h"

namespace quorvant::deploy {
namespace {

// The deepest nesting a script's INFO or ITEM value may have.
constexpr size_t MAX_JSON_DEPTH = 128;

// The tags carry their trailing blank, so "STEPS 1" does not match "STEP ". The result is a view
// into `line`, which must outlive it; an empty rest is a match, unlike nullopt.
std::optional<std::string_view> after(std::string_view line, std::string_view tag) {
  if (!line.starts_with(tag)) return std::nullopt;
  return line.substr(tag.size());
}

// "n/N text" of a STEP line: counts before the first blank, the text after it.
void read_step(std::string_view rest, std::uint32_t& step, std::uint32_t& total, std::string& text) {
  // "3/7 Copy files" gives step 3, total 7 and the text "Copy files". With no blank the whole rest
  // is the head, so "3/7" gives the same counts and an empty text.
  size_t blank = rest.find(' ');
  std::string_view head = rest.substr(0, blank);
  text = blank == std::string_view::npos ? std::string() : std::string(rest.substr(blank + 1));
  size_t slash = head.find('/');
  if (slash == std::string_view::npos) return;
  // An unreadable count becomes 0 and does not reject the line: "x/7" gives 0 and 7.
  step = parse_u32_or_zero(head.substr(0, slash));
  total = parse_u32_or_zero(head.substr(slash + 1));
}

std::optional<Json> read_json_value(std::string_view text) {
  core::JsonReadOptions options;
  // A repeated key is tolerated here and its last value wins. Any other reading error becomes
  // nullopt, which lets parse_script_line show the line as text.
  options.duplicates = core::DuplicateKeys::keep_last;
  options.max_depth = MAX_JSON_DEPTH;
  auto value = core::parse_json_strict(text, "", options);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The megabyte counts stay 0; only the PROGRESS branch of iso_line fills them.
ProgressMessage progress_of(MessageKind kind, std::string text, std::uint32_t pct = 0) {
  return ProgressMessage{kind, std::move(text), pct, 0, 0};
}

// What the ISO and USB readers share: both ends trimmed, then STEP, DONE and FAIL.
std::optional<ProgressMessage> common_progress_line(std::string_view line) {
  if (auto rest = after(line, "STEP ")) return progress_of(MessageKind::step, std::string(*rest));
  // DONE reports 100 percent itself, whatever the last PROGRESS line said; STEP and FAIL carry 0.
  if (auto rest = after(line, "DONE ")) return progress_of(MessageKind::done, std::string(*rest), 100);
  if (auto rest = after(line, "FAIL ")) return progress_of(MessageKind::fail, std::string(*rest));
  return std::nullopt;
}

}  // namespace

// These texts are the "kind" values in the JSON, so changing one changes what the page has to
// match. `line` leaves the switch and shares the final return.
std::string_view kind_text(MessageKind kind) {
  switch (kind) {
    case MessageKind::step: return "step";
    case MessageKind::progress: return "progress";
    case MessageKind::info: return "info";
    case MessageKind::item: return "item";
    case MessageKind::reboot: return "reboot";
    case MessageKind::warn: return "warn";
    case MessageKind::done: return "done";
    case MessageKind::fail: return "fail";
    case MessageKind::line: break;
  }
  return "line";
}

// Decides whether a job counts as finished. If no final message came by the time the process
// ended, the reader in jobs.cpp emits the kind's end text as a failure.
bool is_final(MessageKind kind) { return kind == MessageKind::done || kind == MessageKind::fail; }

Json to_json(const ScriptMessage& m) {
  return Json{{"kind", kind_text(m.kind)}, {"text", m.text},        {"step", m.step},
              {"total", m.total},          {"pct", m.pct},          {"doneMb", m.done_mb},
              {"totalMb", m.total_mb},     {"data", m.data}};
}

Json to_json(const ProgressMessage& m) {
  return Json{{"kind", kind_text(m.kind)}, {"text", m.text}, {"pct", m.pct}, {"doneMb", m.done_mb}, {"totalMb", m.total_mb}};
}

Json to_json(const ImageMessage& m) {
  return Json{{"kind", kind_text(m.kind)}, {"text", m.text}, {"step", m.step}, {"total", m.total}};
}

std::optional<std::uint64_t> parse_unsigned_number(std::string_view token) {
  // std::from_chars accepts no plus sign, so one is removed first: "+5" reads as 5, while "++5"
  // and "-5" fail the digit check.
  if (token.starts_with('+')) token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  for (char c : token)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // Digits alone can still overflow: 18446744073709551616, one above the 64-bit maximum, gives
  // nullopt.
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

std::uint32_t parse_u32_or_zero(std::string_view token) {
  auto value = parse_unsigned_number(token);
  // A value too large becomes 0 instead of wrapping: 4294967296 gives 0. Callers cannot tell this
  // from a real 0.
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(*value);
}

std::optional<ScriptMessage> parse_script_line(std::string_view raw) {
  // Only the end is trimmed, so a tag counts only at the very start; an indented "  STEP 1/2"
  // becomes plain text.
  std::string line = core::trim_end_unicode(raw);
  if (line.empty()) return std::nullopt;
  ScriptMessage m;
  if (auto rest = after(line, "STEP ")) {
    m.kind = MessageKind::step;
    read_step(*rest, m.step, m.total, m.text);
  } else if (auto rest = after(line, "PROGRESS ")) {
    m.kind = MessageKind::progress;
    auto tokens = core::split_unicode_white_space(*rest);
    // Tokens are read by position, and a missing or unreadable one counts as 0: "PROGRESS 40 1200"
    // gives 40 percent, 1200 done and a total of 0.
    auto value = [&](size_t i) { return i < tokens.size() ? parse_unsigned_number(tokens[i]).value_or(0) : 0; };
    m.pct = static_cast<std::uint32_t>(value(0));
    m.done_mb = value(1);
    m.total_mb = value(2);
  } else if (auto info = after(line, "INFO "), item = after(line, "ITEM "); info || item) {
    if (auto data = read_json_value(info ? *info : *item)) {
      m.kind = info ? MessageKind::info : MessageKind::item;
      m.data = std::move(*data);
    } else {
      // A value that does not parse is not lost: the whole line, tag included, becomes the text.
      m.text = line;
    }
  } else if (line == "REBOOT") {
    // An exact match, so "REBOOT now" falls through to plain text.
    m.kind = MessageKind::reboot;
  } else if (auto rest = after(line, "WARN ")) {
    m = ScriptMessage{.kind = MessageKind::warn, .text = std::string(*rest)};
  } else if (auto rest = after(line, "DONE ")) {
    m = ScriptMessage{.kind = MessageKind::done, .text = std::string(*rest)};
  } else if (auto rest = after(line, "FAIL ")) {
    m = ScriptMessage{.kind = MessageKind::fail, .text = std::string(*rest)};
  } else if (line == "DONE") {
    // The trim above removes the blank of a DONE without text, so it cannot match "DONE " and
    // needs its own branch to finish the job.
    m.kind = MessageKind::done;
  } else {
    m.text = core::trim_unicode(line);
  }
  return m;
}

std::optional<ProgressMessage> iso_line(std::string_view raw) {
  std::string line = core::trim_unicode(raw);
  if (line.empty()) return std::nullopt;
  if (auto rest = after(line, "PROGRESS ")) {
    std::vector<std::uint64_t> numbers;
    // Unreadable tokens are skipped, and exactly three numbers must remain: "PROGRESS 40 1200
    // 3000" is accepted, but "PROGRESS 40% 1200 3000" leaves two and gives no message.
    for (auto token : core::split_unicode_white_space(*rest))
      if (auto n = parse_unsigned_number(token)) numbers.push_back(*n);
    if (numbers.size() != 3) return std::nullopt;
    return ProgressMessage{MessageKind::progress, {}, static_cast<std::uint32_t>(numbers[0]), numbers[1], numbers[2]};
  }
  return common_progress_line(line);
}

std::optional<ProgressMessage> usb_line(std::string_view raw) {
  std::string line = core::trim_unicode(raw);
  if (line.empty()) return std::nullopt;
  // The rest must be a single number: "PROGRESS 40" gives 40, while "PROGRESS 40 1200" gives 0 but
  // still yields a message, unlike in iso_line.
  if (auto rest = after(line, "PROGRESS "))
    return progress_of(MessageKind::progress, {}, parse_u32_or_zero(core::trim_unicode(*rest)));
  return common_progress_line(line);
}

// The text of a DONE line is what image_build_rule records as the built image, so it is passed on
// without its tag and otherwise unchanged.
std::optional<ImageMessage> image_line(std::string_view raw) {
  std::string line = core::trim_end_unicode(raw);
  if (line.empty()) return std::nullopt;
  ImageMessage m;
  if (auto rest = after(line, "STEP ")) {
    m.kind = MessageKind::step;
    read_step(*rest, m.step, m.total, m.text);
  } else if (auto rest = after(line, "DONE ")) {
    m = ImageMessage{.kind = MessageKind::done, .text = std::string(*rest)};
  } else if (auto rest = after(line, "FAIL ")) {
    m = ImageMessage{.kind = MessageKind::fail, .text = std::string(*rest)};
  } else {
    // Output without a known tag still reaches the page as text, here with its indentation
    // removed.
    m.text = core::trim_unicode(line);
  }
  return m;
}

}  // namespace quorvant::deploy
