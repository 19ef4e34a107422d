// The parts of the registry facility that are the same on every platform.
#include "core/text.h"
#include "platform/registry.h"

namespace quorvant::platform {
namespace {

// Built by count, because the literal "\0\0" would be read as a C string and come out empty.
const std::string UTF16_NUL(2, '\0');

// The terminator belongs to the stored bytes: "ab" becomes 61 00 62 00 00 00, and empty text still
// takes two zero bytes.
RegValue text_value(std::uint32_t type, std::string_view text) {
  return {type, core::encode_utf16le(text) + UTF16_NUL};
}

// Lowest byte first whatever the host's order: 0x12345678 with 4 bytes gives 78 56 34 12. Keep
// `bytes` at 8 or less, since shifting a 64-bit value by 64 is undefined.
std::string little_endian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace

RegValue reg_sz(std::string_view text) { return text_value(REG_TYPE_SZ, text); }

RegValue reg_expand_sz(std::string_view text) { return text_value(REG_TYPE_EXPAND_SZ, text); }

// Each item ends in its own NUL and one more closes the list: {"a", "b"} takes 10 bytes, an empty
// list 2.
RegValue reg_multi_sz(const std::vector<std::string>& items) {
  RegValue v{REG_TYPE_MULTI_SZ, {}};
  for (const auto& item : items) v.data += core::encode_utf16le(item) + UTF16_NUL;
  v.data += UTF16_NUL;
  return v;
}

RegValue reg_dword(std::uint32_t value) { return {REG_TYPE_DWORD, little_endian(value, 4)}; }

RegValue reg_qword(std::uint64_t value) { return {REG_TYPE_QWORD, little_endian(value, 8)}; }

RegValue reg_binary(std::string_view bytes) { return {REG_TYPE_BINARY, std::string(bytes)}; }

std::optional<std::string> reg_value_text(const RegValue& value) {
  if (value.type != REG_TYPE_SZ && value.type != REG_TYPE_EXPAND_SZ) return std::nullopt;
  // Every trailing NUL is dropped below, so data stored with no terminator or with several gives
  // the same text; NULs inside it stay.
  std::string text = core::decode_utf16le_lossy(value.data);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// nullopt covers both a failed lookup and a value of a non-text type.
std::optional<std::string> RegKey::text(std::string_view name) const {
  auto v = value(name);
  if (!v) return std::nullopt;
  return reg_value_text(*v);
}

std::string reg_error_text(RegError error) {
  switch (error) {
    case RegError::not_found: return "Не удается найти указанный файл.";
    case RegError::access_denied: return "Отказано в доступе.";
    case RegError::invalid_name: return "Синтаксическая ошибка в имени файла, имени папки или метке тома.";
    case RegError::store_failed: return "Ошибка при обращении к реестру.";
  }
  return "Ошибка при обращении к реестру.";
}

std::string_view reg_root_long_name(RegRoot root) {
  switch (root) {
    case RegRoot::classes_root: return "HKEY_CLASSES_ROOT";
    case RegRoot::current_user: return "HKEY_CURRENT_USER";
    case RegRoot::local_machine: return "HKEY_LOCAL_MACHINE";
    case RegRoot::users: return "HKEY_USERS";
    case RegRoot::current_config: return "HKEY_CURRENT_CONFIG";
  }
  return "";
}

}  // namespace quorvant::platform

#include "platform/registry_error.h"

namespace quorvant::platform {

std::uint32_t reg_error_code(RegError error) {
  switch (error) {
    case RegError::not_found: return 2;
    case RegError::access_denied: return 5;
    case RegError::invalid_name: return 123;
    case RegError::store_failed: return 1016;
  }
  // Reached by a value no case names; it pairs with the fallback in reg_error_text, so text and
  // code both match store_failed.
  return 1016;
}

std::string reg_error_os_text(RegError error) {
  return reg_error_text(error) + " (os error " + std::to_string(reg_error_code(error)) + ")";
}

}  // namespace quorvant::platform
