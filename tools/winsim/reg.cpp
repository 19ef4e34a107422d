// reg.exe: query, add, delete, export and import against the machine root's registry, with the
// texts and exit codes of the real tool.
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "core/hex.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/machine_paths.h"
#include "platform/name_fold.h"
#include "platform/registry.h"
#include "reg_file.h"
#include "tool.h"

namespace winsim {
namespace {

namespace core = quorvant::core;
namespace platform = quorvant::platform;
using namespace quorvant::platform;

// Shared by the operations below: import prints it on stderr, while add, delete and export print
// it on stdout.
constexpr const char* DONE = "The operation completed successfully.\r\n";
constexpr const char* NOT_FOUND = "ERROR: The system was unable to find the specified registry key or value.\r\n";
constexpr const char* DENIED = "ERROR: Access is denied.\r\n";

// Returns the exit code, so an operation can end with "return syntax_error(...)". The name is put
// into the usage hint as given.
int syntax_error(const char* op) {
  std::fprintf(stderr, "ERROR: Invalid syntax.\r\nType \"REG %s /?\" for usage.\r\n", op);
  return 1;
}

// Access denied and not found have their own texts, and every other error shares the general one.
// Returns the exit code 1 for the caller to pass on.
int registry_error(RegError e) {
  std::fputs(e == RegError::access_denied ? DENIED : e == RegError::not_found ? NOT_FOUND
                                                                                : "ERROR: Error accessing the registry.\r\n",
             stderr);
  return 1;
}

// The path goes to the registry calls, and the text to the console and the export file. They can
// name different places: a 32-bit export changes the text alone.
struct KeyName {
  RegRoot root;
  std::string path;
  std::string text;  // the root's long name and the path as typed
};

// "hklm\Software\" gives the local machine root, the path "Software" and the text
// "HKEY_LOCAL_MACHINE\Software". A name without a backslash is a root alone, with an empty path.
// An unknown root gives nullopt, which the operations report as a syntax error.
std::optional<KeyName> parse_key_name(std::string_view name) {
  static const std::map<std::string, RegRoot> SHORT = {
      {"HKLM", RegRoot::local_machine}, {"HKCU", RegRoot::current_user}, {"HKCR", RegRoot::classes_root},
      {"HKU", RegRoot::users},          {"HKCC", RegRoot::current_config}};
  size_t sep = name.find('\\');
  std::string head(name.substr(0, sep));
  std::string path(sep == std::string_view::npos ? std::string_view{} : name.substr(sep + 1));
  while (!path.empty() && path.back() == '\\') path.pop_back();
  std::optional<RegRoot> root = long_root_name(head);
  for (const auto& [short_name, r] : SHORT)
    if (core::iequals_ascii(head, short_name)) root = r;
  if (!root) return std::nullopt;
  std::string text(reg_root_long_name(*root));
  if (!path.empty()) text += "\\" + path;
  return KeyName{*root, path, text};
}

// The switches of one call: /name or -name, any case; some take the next argument.
struct Switches {
  std::map<std::string, std::string> given;  // lower-cased name (without the slash) -> argument
  bool has(const std::string& name) const { return given.contains(name); }
  // An absent switch and one with an empty argument both give "", so callers ask has() where the
  // difference matters, as with /v "".
  std::string get(const std::string& name) const {
    auto it = given.find(name);
    return it == given.end() ? std::string() : it->second;
  }
};

std::optional<Switches> parse_switches(const std::vector<std::string>& args, size_t from,
                                       const std::vector<std::string>& flags,
                                       const std::vector<std::string>& with_argument) {
  // Starts at `from`, after the operation's fixed arguments. A stray word, an unknown or repeated
  // switch, or a missing argument rejects the whole call, so nothing is done with half-understood
  // switches.
  Switches s;
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) return std::nullopt;
    std::string name = core::ascii_lower(a.substr(1));
    if (std::find(with_argument.begin(), with_argument.end(), name) != with_argument.end()) {
      if (i + 1 >= args.size() || s.has(name)) return std::nullopt;
      // The next argument is taken as it stands, even if it looks like a switch: "/d /f" stores
      // "/f" as the data and does not set /f.
      s.given[name] = args[++i];
    } else if (std::find(flags.begin(), flags.end(), name) != flags.end() && !s.has(name)) {
      s.given[name] = "";
    } else {
      return std::nullopt;
    }
  }
  return s;
}

// The 64-bit view is the default, so /reg:64 only spells it out. With both switches given, /reg:32
// decides.
RegView view_of(const Switches& s) { return s.has("reg:32") ? RegView::bits32 : RegView::bits64; }

// Asks on the console; only an answer starting with "y" agrees (end of input does not).
bool confirm(const std::string& question) {
  std::fputs(question.c_str(), stdout);
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::fputs("\r\n", stdout);
    return false;
  }
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// A declined question ends with exit code 1, as an error does, but its text goes to stdout.
int canceled() {
  std::fputs("The operation was canceled by the user.\r\n", stdout);
  return 1;
}

// ---- query ----

std::string type_name(std::uint32_t type) {
  // The position is the type number, so the order must stay: 4 finds REG_DWORD and 11 REG_QWORD.
  // Numbers past the end are shown as REG_UNKNOWN.
  static const char* NAMES[] = {"REG_NONE",
                                "REG_SZ",
                                "REG_EXPAND_SZ",
                                "REG_BINARY",
                                "REG_DWORD",
                                "REG_DWORD_BIG_ENDIAN",
                                "REG_LINK",
                                "REG_MULTI_SZ",
                                "REG_RESOURCE_LIST",
                                "REG_FULL_RESOURCE_DESCRIPTOR",
                                "REG_RESOURCE_REQUIREMENTS_LIST",
                                "REG_QWORD"};
  return type < std::size(NAMES) ? NAMES[type] : "REG_UNKNOWN";
}

// Removes all closing zero characters, not just one: a REG_MULTI_SZ ends with one for its last
// item and one for the list.
std::string text_without_terminator(std::string_view data) {
  std::string text = core::decode_utf16le_lossy(data);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// Texts are decoded and numbers shown in hex. Other types, and numbers of an unexpected size, fall
// through to the byte dump at the end.
std::string display_data(const RegValue& v) {
  const std::string& d = v.data;
  char buf[32];
  switch (v.type) {
    case REG_TYPE_SZ:
    case REG_TYPE_EXPAND_SZ:
      return text_without_terminator(d);
    case REG_TYPE_MULTI_SZ: {
      std::string text = text_without_terminator(d), out;
      // A zero character between items is shown as a backslash and a 0, so the items "a" and "b"
      // appear as a\0b.
      for (char c : text) out += c == '\0' ? std::string("\\0") : std::string(1, c);
      return out;
    }
    case REG_TYPE_DWORD:
    case REG_TYPE_QWORD:
      // The size of the data decides, not the type, so both number types accept 4 or 8 bytes.
      if (d.size() == 4 || d.size() == 8) {
        std::uint64_t n = 0;
        // The bytes are stored lowest first, so the loop runs from the last one: 10 01 00 00 gives
        // 0x110.
        for (size_t i = d.size(); i-- > 0;) n = (n << 8) | static_cast<unsigned char>(d[i]);
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(n));
        return buf;
      }
      break;
  }
  std::string hex = core::to_hex(d);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

// An empty name is the key's default value. Four spaces separate the columns.
std::string value_line(const RegNamedValue& v) {
  return "    " + (v.name.empty() ? std::string("(Default)") : v.name) + "    " + type_name(v.value.type) + "    " +
         display_data(v.value) + "\r\n";
}

// Prints the key's block, then (recursively with /s) its subkeys'. Returns the values printed.
std::expected<size_t, RegError> query_key(const KeyName& key, RegView view, const std::optional<std::string>& only,
                                          bool recursive) {
  auto open = reg_open(key.root, key.path, RegAccess::read, view);
  if (!open) return std::unexpected(open.error());
  auto values = open->values();
  auto subkeys = open->subkeys();
  if (!values || !subkeys) return std::unexpected(values ? subkeys.error() : values.error());
  // The block is collected before printing, so a key that ends in not_found below leaves no
  // heading on stdout.
  std::string out = "\r\n" + key.text + "\r\n";
  size_t shown = 0;
  for (const auto& v : *values) {
    // Without `only` every value passes, and an empty `only` picks the default value, whose name
    // is empty.
    if (only && !quorvant::platform::same_name(v.name, *only)) continue;
    out += value_line(v);
    ++shown;
  }
  // Without /s a value that is not here is an error. With /s it may still be found in a subkey, so
  // the search goes on.
  if (only && !shown && !recursive) return std::unexpected(RegError::not_found);
  std::fputs(out.c_str(), stdout);
  for (const auto& sub : *subkeys) {
    // A root has an empty path, and joining it with a backslash would give the child a path that
    // starts with one.
    KeyName child{key.root, key.path.empty() ? sub : key.path + "\\" + sub, key.text + "\\" + sub};
    if (!recursive) {
      // Without /s the subkeys are listed by name but not opened, and not at all when one value
      // was asked for.
      if (!only) std::printf("\r\n%s", child.text.c_str());
      continue;
    }
    auto n = query_key(child, view, only, true);
    // A subkey that cannot be read is passed over, so only an error on the key the user named
    // fails the query.
    if (n) shown += *n;
  }
  return shown;
}

int reg_query(const std::vector<std::string>& args) {
  // Index 1 holds the operation and index 2 the key, so the switches start at 3.
  if (args.size() < 3) return syntax_error("QUERY");
  auto key = parse_key_name(args[2]);
  auto sw = parse_switches(args, 3, {"ve", "s", "reg:32", "reg:64"}, {"v"});
  if (!key || !sw || (sw->has("v") && sw->has("ve"))) return syntax_error("QUERY");
  // Three cases for query_key: nothing means all values, a text means that value, and "" means the
  // default value.
  std::optional<std::string> only;
  if (sw->has("v")) only = sw->get("v");
  if (sw->has("ve")) only = "";
  auto shown = query_key(*key, view_of(*sw), only, sw->has("s"));
  if (!shown) return registry_error(shown.error());
  std::fputs("\r\n", stdout);
  if (sw->has("s")) std::printf("End of search: %zu match(es) found.\r\n", *shown);
  return 0;
}

// ---- add ----

std::optional<std::uint64_t> parse_number(const std::string& text, std::uint64_t max) {
  // Digits only: signs, spaces and an empty text are refused. Returns nullopt also for a number
  // above `max`.
  if (text.empty()) return std::nullopt;
  // A bare "0x" is too short to count as hex. It is read as decimal and fails at the "x".
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::uint64_t n = 0;
  for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
    int d = hex ? core::hex_digit_value(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) return std::nullopt;
    std::uint64_t base = hex ? 16 : 10;
    // Tests before multiplying, so n cannot overflow. With max 4294967295 and n 429496729, the
    // digit 5 passes as (max - 5) / 10 is 429496729, while 6 gives 429496728 and is refused.
    if (n > (max - static_cast<std::uint64_t>(d)) / base) return std::nullopt;
    n = n * base + static_cast<std::uint64_t>(d);
  }
  return n;
}

// Without /t the type is REG_SZ, and without /d the data is empty. An unknown type or unreadable
// data gives nullopt, which reg_add turns into a syntax error.
std::optional<RegValue> value_from_switches(const Switches& sw) {
  std::string type = sw.has("t") ? core::ascii_lower(sw.get("t")) : "reg_sz";
  std::string data = sw.get("d");
  if (type == "reg_sz") return reg_sz(data);
  if (type == "reg_expand_sz") return reg_expand_sz(data);
  if (type == "reg_multi_sz") {
    // The default separator is two characters, a backslash and a 0, not a zero byte.
    std::string sep = sw.has("s") ? sw.get("s") : "\\0";
    // An empty separator would be found at every position without moving on, and the loop below
    // would never end.
    if (sep.empty()) return std::nullopt;
    std::vector<std::string> items;
    size_t start = 0;
    // No data means no items, where splitting an empty text would give one empty item. Otherwise
    // a\0b gives "a" and "b", the last one being what follows the final separator.
    if (!data.empty()) {
      for (size_t at; (at = data.find(sep, start)) != std::string::npos; start = at + sep.size())
        items.push_back(data.substr(start, at - start));
      items.push_back(data.substr(start));
    }
    return reg_multi_sz(items);
  }
  if (type == "reg_dword" || type == "reg_dword_little_endian" || type == "reg_dword_big_endian") {
    // Missing or empty data counts as 0, though parse_number itself refuses an empty text.
    auto n = parse_number(data.empty() ? "0" : data, 0xFFFFFFFFu);
    if (!n) return std::nullopt;
    RegValue v = reg_dword(static_cast<std::uint32_t>(*n));
    // Same number with its bytes reversed: 1 is 01 00 00 00 as a plain DWORD and 00 00 00 01 here.
    if (type == "reg_dword_big_endian") v = {REG_TYPE_DWORD_BIG_ENDIAN, std::string(v.data.rbegin(), v.data.rend())};
    return v;
  }
  if (type == "reg_qword" || type == "reg_qword_little_endian") {
    auto n = parse_number(data.empty() ? "0" : data, ~std::uint64_t{0});
    if (!n) return std::nullopt;
    return reg_qword(*n);
  }
  if (type == "reg_binary") {
    auto bytes = core::from_hex(data);
    if (!bytes) return std::nullopt;
    return RegValue{REG_TYPE_BINARY, *bytes};
  }
  // Windows' reg.exe stores the text of /d for REG_NONE as it does for REG_SZ, terminator included.
  if (type == "reg_none") return RegValue{REG_TYPE_NONE, reg_sz(data).data};
  return std::nullopt;
}

int reg_add(const std::vector<std::string>& args) {
  if (args.size() < 3) return syntax_error("ADD");
  auto key = parse_key_name(args[2]);
  auto sw = parse_switches(args, 3, {"ve", "f", "reg:32", "reg:64"}, {"v", "t", "s", "d"});
  if (!key || !sw || (sw->has("v") && sw->has("ve"))) return syntax_error("ADD");
  std::optional<RegValue> value;
  // Any of these switches means that a value is written, and without them only the key is created.
  // With /d or /t but no /v the name stays empty, which is the default value.
  if (sw->has("v") || sw->has("ve") || sw->has("d") || sw->has("t")) {
    value = value_from_switches(*sw);
    if (!value) return syntax_error("ADD");
  }
  std::string name = sw->has("v") ? sw->get("v") : "";
  // Asks only when the value is already there. A key that cannot be opened for reading raises no
  // question, and any real error shows up in reg_create below.
  if (value && !sw->has("f")) {
    auto existing = reg_open(key->root, key->path, RegAccess::read, view_of(*sw));
    if (existing && existing->value(name) &&
        !confirm("Value " + (name.empty() ? std::string("(Default)") : name) + " exists, overwrite(Yes/No)? "))
      return canceled();
  }
  // Comes after the switches are checked and the question is answered, so a syntax error or a "no"
  // does not leave a new key behind.
  auto opened = reg_create(key->root, key->path, view_of(*sw));
  if (!opened) return registry_error(opened.error());
  if (value)
    if (auto set = opened->set_value(name, *value); !set) return registry_error(set.error());
  std::fputs(DONE, stdout);
  return 0;
}

// ---- delete ----

int reg_delete(const std::vector<std::string>& args) {
  if (args.size() < 3) return syntax_error("DELETE");
  auto key = parse_key_name(args[2]);
  auto sw = parse_switches(args, 3, {"ve", "va", "f", "reg:32", "reg:64"}, {"v"});
  // The three flags are added as 0 or 1, so more than one target is a syntax error. None of them
  // means the whole key.
  if (!key || !sw || sw->has("v") + sw->has("ve") + sw->has("va") > 1) return syntax_error("DELETE");
  RegView view = view_of(*sw);
  bool whole_key = !sw->has("v") && !sw->has("ve") && !sw->has("va");
  // Opening first reports a missing key before the question is asked. The key's own deletion goes
  // by path, so reading is enough there, while deleting values needs write access through this
  // handle.
  auto opened = reg_open(key->root, key->path, whole_key ? RegAccess::read : RegAccess::read_write, view);
  if (!opened) return registry_error(opened.error());
  // Empty with /ve, which then names the default value both in the question and in delete_value.
  std::string name = sw->get("v");
  if (!sw->has("f")) {
    std::string question = whole_key   ? "Permanently delete the registry key " + key->text + " (Yes/No)? "
                           : sw->has("va") ? "Delete all values under the registry key " + key->text + " (Yes/No)? "
                                           : "Delete the registry value " + (name.empty() ? "(Default)" : name) + " (Yes/No)? ";
    if (!confirm(question)) return canceled();
  }
  // Starts as success, which the /va loop relies on to tell whether an earlier deletion has
  // failed.
  std::expected<void, RegError> done;
  if (whole_key) {
    done = reg_delete_tree(key->root, key->path, view);
  } else if (sw->has("va")) {
    // The list of names is taken before anything is deleted, so the loop does not walk over values
    // while they are being removed.
    auto values = opened->values();
    if (!values) return registry_error(values.error());
    auto stored = reg_batch([&] {
      for (const auto& v : *values)
        if (auto d = opened->delete_value(v.name); !d && done) done = d;
    });
    // The first failed deletion is kept, and the batch's own error is reported only when there was
    // none.
    if (!stored && done) done = stored;
  } else {
    done = opened->delete_value(name);
  }
  if (!done) return registry_error(done.error());
  std::fputs(DONE, stdout);
  return 0;
}

// ---- export and import ----

std::expected<void, RegError> collect(const KeyName& key, RegView view, std::vector<RegFileKey>& out) {
  // Adds the key before its subkeys, so a parent comes first in the file. Unlike query_key, one
  // unreadable subkey fails the whole export.
  auto open = reg_open(key.root, key.path, RegAccess::read, view);
  if (!open) return std::unexpected(open.error());
  auto values = open->values();
  auto subkeys = open->subkeys();
  if (!values || !subkeys) return std::unexpected(values ? subkeys.error() : values.error());
  out.push_back({key.text, *values});
  for (const auto& sub : *subkeys) {
    // The child's text grows from its parent's, so a WOW6432Node put into the top key's text
    // carries down to all keys below it.
    KeyName child{key.root, key.path.empty() ? sub : key.path + "\\" + sub, key.text + "\\" + sub};
    if (auto ok = collect(child, view, out); !ok) return ok;
  }
  return {};
}

// The name a 32-bit view export writes: HKLM\SOFTWARE\... as the WOW6432Node key it is, so that
// importing the file (or double-clicking it) restores the key where it was.
KeyName redirected_name(const KeyName& key) {
  // Compared in lower case, and with the backslash, so that "SOFTWARE2" does not match. Keys
  // already under WOW6432Node stay as they are, or the name would get it twice.
  std::string lower = quorvant::core::ascii_lower(key.path);
  if (key.root != RegRoot::local_machine || !(lower == "software" || lower.starts_with("software\\")) ||
      lower == "software\\wow6432node" || lower.starts_with("software\\wow6432node\\"))
    return key;
  // For "HKEY_LOCAL_MACHINE\Software\Foo" this is 31 - 12 + 8 = 27, the end of "Software", and
  // gives "HKEY_LOCAL_MACHINE\Software\WOW6432Node\Foo". It relies on the text ending with the
  // path.
  size_t cut = key.text.size() - key.path.size() + 8;  // after "SOFTWARE"
  return KeyName{key.root, key.path, key.text.substr(0, cut) + "\\WOW6432Node" + key.text.substr(cut)};
}

int reg_export(const std::vector<std::string>& args) {
  if (args.size() < 4) return syntax_error("EXPORT");
  auto key = parse_key_name(args[2]);
  auto sw = parse_switches(args, 4, {"y", "reg:32", "reg:64"}, {});
  if (!key || !sw) return syntax_error("EXPORT");
  // All keys are read before the file is touched, so an error while reading leaves an existing
  // file as it was.
  std::vector<RegFileKey> keys;
  KeyName named = view_of(*sw) == RegView::bits32 ? redirected_name(*key) : *key;
  // Reads by the typed path in the chosen view, and only the text for the file is the redirected
  // one.
  if (auto ok = collect(KeyName{key->root, key->path, named.text}, view_of(*sw), keys); !ok)
    return registry_error(ok.error());
  const std::string& file = args[3];
  auto host = machine_file(file);
  if (host && !sw->has("y") && platform::path_exists(host->string()) &&
      !confirm("File " + file + " already exists. Overwrite (Yes/No)?"))
    return canceled();
  // Windows' export opens the file by its name and follows a link there, as every write does.
  auto reached = host ? platform::reached_host_path(*host) : std::nullopt;
  if (!reached || !platform::write_file_atomic(reached->string(), reg_file_bytes(keys))) {
    std::fputs("ERROR: Error opening the file. There may be a disk or file system error.\r\n", stderr);
    return 1;
  }
  std::fputs(DONE, stdout);
  return 0;
}

int reg_import(const std::vector<std::string>& args) {
  // Takes the file name and no switches, so any further argument is a syntax error.
  if (args.size() != 3) return syntax_error("IMPORT");
  auto host = machine_file(args[2]);
  auto bytes = host ? platform::read_file(host->string()) : std::unexpected(std::string());
  if (!bytes) {
    std::fputs("ERROR: Error opening the file. There may be a disk or file system error.\r\n", stderr);
    return 1;
  }
  // The whole file is parsed before the first change, so one that is refused leaves the registry
  // untouched.
  auto ops = parse_reg_file(*bytes);
  if (!ops) {
    std::fputs("ERROR: The specified file is not a registry script.\r\nYou can only import registry script files.\r\n",
               stderr);
    return 1;
  }
  bool failed = false;
  auto stored = reg_batch([&] {
    // Runs in file order, which matters: a key may be deleted and then created again with new
    // values.
    for (const auto& op : *ops) {
      std::expected<void, RegError> r;
      switch (op.kind) {
        case RegFileOp::create_key:
          if (auto k = reg_create(op.root, op.path); !k) r = std::unexpected(k.error());
          break;
        case RegFileOp::delete_key:
          r = reg_delete_tree(op.root, op.path);
          // A key that is already gone is what the file asks for, so it counts as success.
          // Deleting a missing value is treated the same way below.
          if (!r && r.error() == RegError::not_found) r = {};
          break;
        case RegFileOp::set_value:
        case RegFileOp::delete_value: {
          // Opens the key without creating it. This works because parse_reg_file puts a create_key
          // operation before the values of that key.
          auto k = reg_open(op.root, op.path, RegAccess::read_write);
          if (!k) {
            r = std::unexpected(k.error());
          } else if (op.kind == RegFileOp::set_value) {
            r = k->set_value(op.value_name, op.value);
          } else if (auto d = k->delete_value(op.value_name); !d && d.error() != RegError::not_found) {
            r = d;
          }
          break;
        }
      }
      // A failure is remembered but does not stop the rest, so an import that ends in an error may
      // have applied the other operations.
      failed = failed || !r;
    }
  });
  if (failed || !stored) {
    std::fputs("ERROR: Error accessing the registry.\r\n", stderr);
    return 1;
  }
  // The real tool reports success on its error stream.
  std::fputs(DONE, stderr);
  return 0;
}

}  // namespace

int run_reg(const Invocation& call) {
  // Each operation gets the full argument list, itself at index 1, which is why they all count
  // from there.
  static const std::map<std::string, std::function<int(const std::vector<std::string>&)>> OPERATIONS = {
      {"query", reg_query}, {"add", reg_add}, {"delete", reg_delete}, {"export", reg_export}, {"import", reg_import}};
  if (call.args.size() < 2) {
    std::fputs("ERROR: Invalid syntax.\r\nType \"REG /?\" for usage.\r\n", stderr);
    return 1;
  }
  // Names are stored in lower case, so "QUERY" and "query" find the same entry.
  auto it = OPERATIONS.find(core::ascii_lower(call.args[1]));
  if (it == OPERATIONS.end()) {
    std::fputs("ERROR: Invalid syntax.\r\nType \"REG /?\" for usage.\r\n", stderr);
    return 1;
  }
  return it->second(call.args);
}

}  // namespace winsim
