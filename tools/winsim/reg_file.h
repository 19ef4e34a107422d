// Registry script files (.reg): the "Windows Registry Editor Version 5.00" form that reg.exe and
// the Registry Editor export (UTF-16LE with a byte-order mark, CRLF), and the older REGEDIT4 form.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace winsim {

using quorvant::platform::RegNamedValue;
using quorvant::platform::RegRoot;
using quorvant::platform::RegValue;

// One key of an export: its full name with the long root name, and its values in order.
struct RegFileKey {
  std::string name;  // "HKEY_LOCAL_MACHINE\SOFTWARE\..."
  std::vector<RegNamedValue> values;
};

// The value's line(s) as the Registry Editor writes them, CRLF included: `@=` or `"name"=`,
// then a quoted text, dword:%08x, or hex pairs that wrap after column 76 with ",\" and two
// spaces of indent.
std::string reg_value_lines(const RegNamedValue& value);

// The whole file in version 5 form, as bytes: UTF-16LE with BOM; each key block is followed by
// an empty line.
std::string reg_file_bytes(const std::vector<RegFileKey>& keys);

// What one line of a script asks for, in file order.
struct RegFileOp {
  enum Kind { create_key, delete_key, set_value, delete_value } kind;
  RegRoot root = RegRoot::local_machine;
  std::string path;        // under the root, for the key kinds; the current key for the value kinds
  std::string value_name;  // for the value kinds ("" is the default value)
  RegValue value;          // for set_value
};

// Reads a script: version 5 (UTF-16LE with BOM, or UTF-8 with BOM, or ANSI) or REGEDIT4 (ANSI,
// code page 1251). Comment lines, unreadable lines and values of keys with an unknown root are
// skipped, as the Registry Editor does. Error: the file has neither header.
std::expected<std::vector<RegFileOp>, std::string> parse_reg_file(std::string_view bytes);

// The root of a key name in a script: the long names only, any case.
std::optional<RegRoot> long_root_name(std::string_view name);

}  // namespace winsim
