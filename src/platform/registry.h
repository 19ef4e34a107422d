// The Windows registry in Windows terms: five roots, 64- and 32-bit views, typed values kept as a
// type code and raw bytes, names compared without case but kept as written. Safe for concurrent
// use; changes made by child processes (reg.exe) are seen by the next call.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::platform {

enum class RegRoot { classes_root, current_user, local_machine, users, current_config };

// The 64-bit view is the physical layout; the 32-bit view sees HKLM\SOFTWARE through
// SOFTWARE\WOW6432Node, as a 32-bit program does.
enum class RegView { bits64, bits32 };

enum class RegAccess { read, read_write };

// Why a registry call failed. Callers tell "missing" from "not allowed" by it.
enum class RegError { not_found, access_denied, invalid_name, store_failed };

// Value type codes as Windows numbers them; a value may carry any other code as well.
enum RegType : std::uint32_t {
  REG_TYPE_NONE = 0,
  REG_TYPE_SZ = 1,
  REG_TYPE_EXPAND_SZ = 2,
  REG_TYPE_BINARY = 3,
  REG_TYPE_DWORD = 4,
  REG_TYPE_DWORD_BIG_ENDIAN = 5,
  REG_TYPE_LINK = 6,
  REG_TYPE_MULTI_SZ = 7,
  REG_TYPE_RESOURCE_LIST = 8,
  REG_TYPE_FULL_RESOURCE_DESCRIPTOR = 9,
  REG_TYPE_RESOURCE_REQUIREMENTS_LIST = 10,
  REG_TYPE_QWORD = 11,
};

// One value's data exactly as stored: texts are UTF-16LE with their terminators.
struct RegValue {
  std::uint32_t type = REG_TYPE_NONE;
  std::string data;

  bool operator==(const RegValue&) const = default;
};

struct RegNamedValue {
  std::string name;  // "" is the key's default value
  RegValue value;
};

// Values as Windows programs write them: texts get one UTF-16 terminator, lists two.
RegValue reg_sz(std::string_view text);
RegValue reg_expand_sz(std::string_view text);
RegValue reg_multi_sz(const std::vector<std::string>& items);
RegValue reg_dword(std::uint32_t value);
RegValue reg_qword(std::uint64_t value);
RegValue reg_binary(std::string_view bytes);

// The text of a REG_SZ or REG_EXPAND_SZ value, without its trailing terminators (unpaired
// surrogates become U+FFFD); nothing for a value of any other type.
std::optional<std::string> reg_value_text(const RegValue& value);

// The system's text for a failure ("Не удается найти указанный файл.", "Отказано в доступе.", ...).
std::string reg_error_text(RegError error);

// The long root name, "HKEY_LOCAL_MACHINE" and so on.
std::string_view reg_root_long_name(RegRoot root);

// An open key. It names a path, not a snapshot: each call reads the registry as it is then,
// and a key deleted after it was opened answers not_found.
class RegKey {
 public:
  RegRoot root() const { return root_; }
  const std::string& path() const { return path_; }  // as given to open, without trailing '\'
  RegView view() const { return view_; }

  // The value `name` ("" for the default value).
  std::expected<RegValue, RegError> value(std::string_view name) const;
  // The value `name` as text (reg_value_text); nothing when it is missing, unreadable or not text.
  std::optional<std::string> text(std::string_view name) const;
  // Every value, in the order they were created.
  std::expected<std::vector<RegNamedValue>, RegError> values() const;
  // Names of the direct subkeys, sorted without regard to case.
  std::expected<std::vector<std::string>, RegError> subkeys() const;

  // The calls below need read_write access.
  std::expected<void, RegError> set_value(std::string_view name, const RegValue& value);
  // Deleting a missing value is not_found.
  std::expected<void, RegError> delete_value(std::string_view name);

 private:
  friend std::expected<RegKey, RegError> reg_open(RegRoot, std::string_view, RegAccess, RegView);
  friend std::expected<RegKey, RegError> reg_create(RegRoot, std::string_view, RegView);
  RegKey(RegRoot root, std::string path, RegAccess access, RegView view)
      : root_(root), path_(std::move(path)), access_(access), view_(view) {}

  RegRoot root_;
  std::string path_;
  RegAccess access_;
  RegView view_;
};

// Opens an existing key; `path` is relative to the root ("" opens the root itself), its parts
// separated by backslashes. Errors: not_found, access_denied (reading denied on the key or above
// it; writing HKLM without administrator rights), invalid_name (an empty part, or a name that is
// not UTF-8).
std::expected<RegKey, RegError> reg_open(RegRoot root, std::string_view path,
                                         RegAccess access = RegAccess::read, RegView view = RegView::bits64);

// Opens the key for read_write, creating it and any missing parents.
std::expected<RegKey, RegError> reg_create(RegRoot root, std::string_view path, RegView view = RegView::bits64);

// Deletes the key with all its subkeys and values. Errors as reg_open's; the root itself
// cannot be deleted (access_denied).
std::expected<void, RegError> reg_delete_tree(RegRoot root, std::string_view path, RegView view = RegView::bits64);

// Runs `body` as one change of the registry: what `body` changes through this API on this
// thread is stored at once when it returns (the changes report success as they are made; the
// result says whether storing them worked: store_failed). Nested calls join the outer one.
std::expected<void, RegError> reg_batch(const std::function<void()>& body);

// Runs `body` with this thread's reads answered from the registry as it is when `body` starts:
// many reads that make one answer agree with each other and are spared the look, per read, at
// whether another process changed the registry. Changes made inside on this thread are read
// back. Nested calls join the outer one.
void reg_read_view(const std::function<void()>& body);

// The stand-in for an access-control list that denies reading: an open of the key or of anything
// below it fails with access_denied while the mark is set. Used by machine fixtures and tests.
std::expected<void, RegError> reg_set_deny_read(RegRoot root, std::string_view path, bool deny,
                                                RegView view = RegView::bits64);

}  // namespace quorvant::platform
