// cmd.exe's FOR: a list of items (with wildcards naming files), /L ranges, and /F over the lines
// of files, of a quoted text or of a command's output.
#include <algorithm>

#include "cmd_shell.h"
#include "cmd_text.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tool.h"

namespace winsim {
namespace {

namespace core = quorvant::core;
namespace platform = quorvant::platform;
namespace fs = std::filesystem;



// The defaults apply when an option is not given: the first word of each line, with lines starting
// with ';' left out. An `eol` of '\0' turns that last rule off.
struct LineOptions {
  std::vector<int> tokens = {1};  // 1-based token numbers; 0 stands for "the rest" ('*')
  std::string delims = " \t";
  size_t skip = 0;
  char eol = ';';
  bool usebackq = false;
};

// Keywords are searched in a lower-case copy, but values are cut from the original text, because
// the case of a delimiter or `eol` character matters.
LineOptions parse_options(std::string_view text) {
  LineOptions o;
  std::string lower = core::ascii_lower(text);
  std::vector<std::pair<size_t, std::string_view>> found;
  for (std::string_view key : {"tokens=", "delims=", "skip=", "eol=", "usebackq"})
    if (size_t at = lower.find(key); at != std::string::npos) found.emplace_back(at, key);
  // Sorting by position makes the next entry the end of the current option, which "delims=" relies
  // on.
  std::sort(found.begin(), found.end());
  for (size_t i = 0; i < found.size(); ++i) {
    auto [at, key] = found[i];
    size_t start = at + key.size();
    std::string value;
    if (key == "delims=") {
      // The delimiters run to the next option (a blank may be one of them when they come last).
      size_t next = i + 1 < found.size() ? found[i + 1].first : text.size();
      value = std::string(text.substr(start, next - start));
      // One blank before the next option is a separator: "delims=, tokens=2" gives ",". In last
      // place "delims= " keeps its blank, and an empty set makes the whole line one token.
      if (i + 1 < found.size() && value.ends_with(' ')) value.pop_back();
      o.delims = value;
      continue;
    }
    size_t end = text.find_first_of(" \t", start);
    value = std::string(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (key == "skip=") o.skip = static_cast<size_t>(std::atoi(value.c_str()));
    if (key == "eol=") o.eol = value.empty() ? '\0' : value[0];
    if (key == "usebackq") o.usebackq = true;
    if (key == "tokens=") {
      o.tokens.clear();
      // "2-4,6*" becomes 2, 3, 4, 6, 0. The '*' is taken off first and its 0 is added last, so
      // tokens_of already knows the highest number when it gets there.
      bool rest = value.ends_with('*');
      if (rest) value.pop_back();
      size_t from = 0;
      while (from < value.size()) {
        size_t comma = value.find(',', from);
        std::string part = value.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        size_t dash = part.find('-');
        int low = std::atoi(part.substr(0, dash).c_str());
        int high = dash == std::string::npos ? low : std::atoi(part.substr(dash + 1).c_str());
        // A number below 1 adds nothing, because 0 is reserved for '*' and tokens_of uses the
        // others as 1-based indexes.
        for (int k = low; k <= high && k > 0; ++k) o.tokens.push_back(k);
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
      if (rest) o.tokens.push_back(0);
    }
  }
  return o;
}

// The values a line gives the loop's variables, from the first letter on; nothing when it gives none.
std::optional<std::vector<std::string>> tokens_of(const std::string& line, const LineOptions& o) {
  // Ends are exclusive. A run of delimiters separates only once, so "a,,b" split at ',' has the
  // two spans 0-1 and 3-4.
  std::vector<std::pair<size_t, size_t>> spans;  // start and end of each token in the line
  for (size_t i = 0; i < line.size();) {
    while (i < line.size() && o.delims.find(line[i]) != std::string::npos) ++i;
    if (i >= line.size()) break;
    size_t start = i;
    while (i < line.size() && o.delims.find(line[i]) == std::string::npos) ++i;
    spans.emplace_back(start, i);
  }
  std::vector<std::string> values;
  int highest = 0;
  for (int t : o.tokens) {
    // For "a b  c" with tokens 1 and '*', the highest is 1, so the rest starts at the second token
    // and is "b  c". With '*' alone it starts at the first token, which drops leading delimiters.
    if (t == 0) {
      // '*': everything after the highest numbered token, delimiters left as they were
      size_t from = static_cast<size_t>(highest) < spans.size() ? spans[static_cast<size_t>(highest)].first : line.size();
      values.push_back(from < line.size() ? line.substr(from) : "");
      continue;
    }
    highest = std::max(highest, t);
    // A token the line does not have becomes an empty string, so later values keep their letters.
    values.push_back(static_cast<size_t>(t) <= spans.size() ? line.substr(spans[t - 1].first, spans[t - 1].second - spans[t - 1].first) : "");
  }
  // Only the first value decides: a one-word line gives no row for "tokens=2", but gives one for
  // "tokens=1,2".
  if (values.empty() || values[0].empty()) return std::nullopt;
  return values;
}


}  // namespace

// Works in two stages: the mode first collects all values, then the body runs once per row. Files
// the body creates or deletes therefore do not change the list being walked.
Shell::Flow Shell::run_for(const Command& c, const Bindings& vars) {
  const Loop& loop = c.loop;
  std::string set = substitute(loop.set, vars);
  std::vector<std::string> values;
  std::vector<std::vector<std::string>> rows;  // /F: several variables per line
  switch (loop.mode) {
    case Loop::items:
      for (auto& item : split_batch_arguments(set)) {
        // An item without wildcards is taken as it stands, quotes included, and need not name a
        // file.
        if (item.find_first_of("*?") == std::string::npos) {
          values.push_back(std::move(item));
          continue;
        }
        // A wildcard item names the files it matches, in the folder it names.
        std::string text = to_text(item);
        text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
        size_t sep = text.find_last_of("\\/");
        // The folder keeps its separator and is put back before each name, so "sub\*.txt" yields
        // "sub\a.txt" and not a full path.
        std::string folder_text = sep == std::string::npos ? "" : text.substr(0, sep + 1);
        auto folder = resolve(folder_text);
        if (!folder) continue;  // matches nothing, as a folder that is not there
        auto entries = platform::list_directory(folder->string());
        // A folder that cannot be listed counts as empty, so the item adds no values and the loop
        // goes on with the next one.
        for (const auto& e : entries.value_or(std::vector<platform::DirEntry>{}))
          if (!e.is_directory && matches_wildcard(text.substr(sep == std::string::npos ? 0 : sep + 1), e.name))
            values.push_back(to_console(folder_text + e.name));
      }
      break;
    case Loop::range: {
      auto parts = split_batch_arguments(set);
      long start = parts.size() > 0 ? std::atol(parts[0].c_str()) : 0;
      long step = parts.size() > 1 ? std::atol(parts[1].c_str()) : 0;
      long end = parts.size() > 2 ? std::atol(parts[2].c_str()) : 0;
      // The sign of the step picks the comparison: "1,2,7" gives 1, 3, 5, 7 and "5,-2,1" gives 5,
      // 3, 1. A step of 0 gives no values.
      for (long i = start; step > 0 ? i <= end : step < 0 ? i >= end : false; i += step) values.push_back(std::to_string(i));
      break;
    }
    case Loop::lines: {
      LineOptions o = parse_options(loop.options);
      std::string source(set);
      while (!source.empty() && (source.front() == ' ' || source.front() == '\t')) source.erase(0, 1);
      while (!source.empty() && (source.back() == ' ' || source.back() == '\t')) source.pop_back();
      // With `usebackq` the command takes back quotes and the literal text single quotes. A set in
      // double quotes then falls through to the file branch, so file names can be quoted.
      char command_quote = o.usebackq ? '`' : '\'';
      char text_quote = o.usebackq ? '\'' : '"';
      std::vector<std::string> lines;
      // The length test keeps a lone quote from serving as both opening and closing one, which
      // would make size() - 2 wrap around.
      if (source.size() >= 2 && source.front() == command_quote && source.back() == command_quote) {
        // The command runs in a child process that starts with this shell's folder and
        // environment. Variables it sets stay in the child; only its output comes back.
        platform::ChildCommand child{"cmd.exe", "cmd.exe /c " + to_text(source.substr(1, source.size() - 2)), {}};
        child.options.working_dir = cwd_.string();
        child.options.env = child_environment();
        auto out = platform::run_captured(child);
        if (!out) return fail(to_console(out.error()), 1);
        // Error output is passed on to the console side; only standard output feeds the loop.
        write_err(out->err);
        lines = split_lines(out->out);
      } else if (source.size() >= 2 && source.front() == text_quote && source.back() == text_quote) {
        lines = {source.substr(1, source.size() - 2)};
      } else {
        for (const auto& name : split_batch_arguments(source)) {
          auto file = resolve(to_text(name));
          if (!file) return refuse(file.error());
          auto bytes = platform::read_file(file->string());
          // One unreadable file ends the whole FOR before the body has run at all.
          if (!bytes) return fail("The system cannot find the file " + name + ".", 1);
          for (auto& l : split_lines(*bytes)) lines.push_back(std::move(l));
        }
      }
      // `skip` counts raw lines, including empty ones and those the `eol` test would leave out.
      for (size_t i = o.skip; i < lines.size(); ++i) {
        if (lines[i].empty() || (o.eol && lines[i][0] == o.eol)) continue;
        if (auto row = tokens_of(lines[i], o)) rows.push_back(std::move(*row));
      }
      break;
    }
  }
  // Single values become rows of one column, so one loop serves all three modes.
  for (auto& v : values) rows.push_back({std::move(v)});
  for (const auto& row : rows) {
    // Each row starts from a fresh copy of the outer bindings, so nested loops still see the outer
    // variables and nothing carries over from the previous row.
    Bindings bound = vars;
    // Further values go to the letters that follow: three values for %%a set a, b and c.
    for (size_t k = 0; k < row.size(); ++k) bound[static_cast<char>(loop.variable + static_cast<char>(k))] = row[k];
    Flow f = execute(*c.body, bound);
    // A GOTO or EXIT in the body stops the loop, and its Flow is handed up unchanged.
    if (f != Flow::go_on) return f;
  }
  return Flow::go_on;
}

}  // namespace winsim
