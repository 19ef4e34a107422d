/*
 * Turns a registry tree into JSON text and back, and provides the lookups and edits that callers
 * make on a tree's nodes. Writing walks the nodes recursively and gives a value a readable form
 * only when that form yields the same bytes again, with hex as the fallback. Reading feeds the
 * JSON library's events to a stack of frames that fills the tree in place. Both directions depend
 * on child nodes staying sorted by folded name, while values keep the order in which they were
 * added.
 */
#include "platform/winsim/registry_tree.h"

#include <algorithm>

#include "core/hex.h"
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "platform/name_fold.h"

namespace quorvant::platform {
namespace {

// Compares a node with a bare folded name, so the binary searches below need no temporary node.
// They are correct only while subkeys is sorted by this same order.
auto folded_less = [](const RegNode& node, std::string_view folded) { return node.folded < folded; };

// The text of a REG_SZ-like value when `data` is exactly that text with one terminator.
std::optional<std::string> clean_text(const std::string& data) {
  if (data.size() < 2 || !core::is_valid_utf16le(data)) return std::nullopt;
  std::string text = core::decode_utf16le_lossy(std::string_view(data).substr(0, data.size() - 2));
  // The cut above drops the last two bytes without looking at them, so encoding again is what
  // proves they were a terminator. The bytes 41 00 42 00 decode to "A", which encodes to 41 00 00
  // 00, so the value is not clean and goes out as hex.
  if (text.find('\0') != std::string::npos || reg_sz(text).data != data) return std::nullopt;
  return text;
}

// The items of a REG_MULTI_SZ value when reg_multi_sz gives back exactly `data`.
std::optional<std::vector<std::string>> clean_list(const std::string& data) {
  if (data.size() < 2 || !core::is_valid_utf16le(data)) return std::nullopt;
  std::string body = core::decode_utf16le_lossy(std::string_view(data).substr(0, data.size() - 2));
  std::vector<std::string> items;
  size_t start = 0;
  // For a NUL b NUL, start moves from 0 to 2 to 4, giving the items a and b and ending at the
  // body's size. An unterminated last item leaves start short of the end, and the list is refused.
  for (size_t nul; (nul = body.find('\0', start)) != std::string::npos; start = nul + 1)
    items.push_back(body.substr(start, nul - start));
  if (start != body.size() || reg_multi_sz(items).data != data) return std::nullopt;
  return items;
}

// A JSON string literal of `text` (invalid UTF-8 replaced).
std::string json_string(std::string_view text) {
  std::string valid = core::is_valid_utf8(text) ? std::string(text) : core::decode_utf8_lossy(text);
  std::string out = "\"";
  for (char c : valid) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char DIGITS[] = "0123456789abcdef";
      out += "\\u00";
      out += DIGITS[c >> 4];
      out += DIGITS[c & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

void write_value(std::string& out, const RegStoredValue& v) {
  out += "{\"name\":" + json_string(v.name) + ",\"type\":" + std::to_string(v.value.type) + ",";
  const std::string& data = v.value.data;
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> items;
  // Clean text of both string types shares the "sz" form, as the type number written beside it
  // tells them apart. Data that doesn't fit its declared type, such as a three-byte REG_DWORD,
  // falls through to hex and keeps its exact bytes.
  if ((v.value.type == REG_TYPE_SZ || v.value.type == REG_TYPE_EXPAND_SZ) && (text = clean_text(data))) {
    out += "\"sz\":" + json_string(*text);
  } else if (v.value.type == REG_TYPE_DWORD && data.size() == 4) {
    std::uint32_t n = 0;
    // Registry data is little-endian, so the highest byte is taken first: 01 02 00 00 gives
    // 0x0201, written as 513.
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(data[i]);
    out += "\"dword\":" + std::to_string(n);
  } else if (v.value.type == REG_TYPE_MULTI_SZ && (items = clean_list(data))) {
    out += "\"multi\":[";
    for (size_t i = 0; i < items->size(); ++i) out += (i ? "," : "") + json_string((*items)[i]);
    out += "]";
  } else {
    out += "\"hex\":\"" + core::to_hex(data) + "\"";
  }
  out += "}";
}

// One node per line, its values one per line below it, indented by depth.
void write_node(std::string& out, const RegNode& node, size_t depth) {
  out += "{";
  // Stays empty until a member has been written, so whichever of the optional members comes first
  // gets no leading comma.
  const char* sep = "";
  if (node.deny_read) {
    out += "\"denyRead\":true";
    sep = ",";
  }
  std::string indent = "\n" + std::string(depth + 1, ' ');
  if (!node.values.empty()) {
    out += sep;
    out += "\"values\":[";
    for (size_t i = 0; i < node.values.size(); ++i) {
      out += (i ? "," : "") + indent;
      write_value(out, node.values[i]);
    }
    out += "]";
    sep = ",";
  }
  if (!node.subkeys.empty()) {
    out += sep;
    out += "\"keys\":{";
    for (size_t i = 0; i < node.subkeys.size(); ++i) {
      out += (i ? "," : "") + indent + json_string(node.subkeys[i].name) + ":";
      write_node(out, node.subkeys[i], depth + 1);
    }
    out += "}";
  }
  out += "}";
}

// Builds the tree straight from the parser's events: the store is read by every tool process,
// so no document object is built in between.
class TreeReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TreeReader(RegTree& tree) : tree_(tree) {}

  std::string error;

  bool start_object(std::size_t) override {
    if (stack_.empty()) return push(Frame::root);
    Frame& top = stack_.back();
    // These nodes already exist in the tree and are filled in place. A hive missing from the text
    // simply stays empty.
    if (top.kind == Frame::root && (key_ == "HKEY_LOCAL_MACHINE" || key_ == "HKEY_USERS"))
      return push(Frame::key_node, key_ == "HKEY_LOCAL_MACHINE" ? &tree_.machine : &tree_.users);
    if (top.kind == Frame::key_node && key_ == "keys") return push(Frame::subkeys, top.target);
    if (top.kind == Frame::subkeys) {
      if (key_.empty()) return fail("a key with an empty name");
      // Inserting here may move sibling nodes, but those are already closed. The targets on the
      // stack are this node and its ancestors, which don't move, so the raw pointers in the frames
      // stay valid. Names that fold alike merge into one node.
      return push(Frame::key_node, &top.target->child_or_create(key_));
    }
    if (top.kind == Frame::value_list) {
      // One pending value is enough because a value can't contain another object. Clearing it
      // keeps the previous value's fields from completing this one.
      value_ = {};
      return push(Frame::value, top.target);
    }
    return fail("unexpected object");
  }

  bool end_object() override {
    Frame done = stack_.back();
    stack_.pop_back();
    if (done.kind != Frame::value) return true;
    // Completeness is checked only at the closing brace, because the members may come in any
    // order.
    if (!value_.name || !value_.type) return fail("a value without name or type");
    if (!value_.data) return fail("value " + *value_.name + " without data");
    done.target->set_value(*value_.name, {*value_.type, *value_.data});
    return true;
  }

  bool start_array(std::size_t) override {
    Frame& top = stack_.back();
    if (top.kind == Frame::key_node && key_ == "values") return push(Frame::value_list, top.target);
    if (top.kind == Frame::value && key_ == "multi") {
      // Creating the list at the opening bracket makes an empty array count as data, an empty
      // list, rather than as missing data.
      value_.items.emplace();
      return push(Frame::multi, top.target);
    }
    return fail("unexpected array");
  }

  bool end_array() override {
    Frame done = stack_.back();
    stack_.pop_back();
    if (done.kind == Frame::multi) value_.data = reg_multi_sz(*value_.items).data;
    return true;
  }

  bool key(string_t& k) override {
    // Holds the latest key only and isn't restored when a nested object closes. That suffices
    // because JSON gives a new key before each object member; array elements have none, so those
    // cases go by the frame kind.
    key_ = k;
    return true;
  }

  bool string(string_t& s) override {
    // A document that is a bare string arrives with no frame open. It is treated as root and fails
    // below, since key_ is still empty.
    Frame::Kind at = stack_.empty() ? Frame::root : stack_.back().kind;
    if (at == Frame::root && key_ == "currentUser") return tree_.current_user = s, true;
    if (at == Frame::multi) return value_.items->push_back(s), true;
    if (at != Frame::value) return fail("unexpected string");
    if (key_ == "name") {
      value_.name = s;
    } else if (key_ == "sz") {
      value_.data = reg_sz(s).data;
    } else if (key_ == "hex") {
      value_.data = core::from_hex(s);
      if (!value_.data) return fail("bad hex data");
    }
    return true;
  }

  bool number_unsigned(number_unsigned_t n) override {
    Frame::Kind at = stack_.empty() ? Frame::root : stack_.back().kind;
    if (at == Frame::root) return true;  // "format"
    // The bound makes both casts below lossless: 4294967295 is accepted and 4294967296 is refused.
    if (at != Frame::value || n > 0xFFFFFFFFu) return fail("unexpected number");
    if (key_ == "type") value_.type = static_cast<std::uint32_t>(n);
    if (key_ == "dword") value_.data = reg_dword(static_cast<std::uint32_t>(n)).data;
    return true;
  }

  bool boolean(bool b) override {
    if (!stack_.empty() && stack_.back().kind == Frame::key_node && key_ == "denyRead") stack_.back().target->deny_read = b;
    return true;
  }

  bool number_integer(number_integer_t n) override {
    // The parser reports plain non-negative integers as unsigned, so this normally sees negative
    // ones; -0 arrives here as zero and is passed on.
    return n >= 0 ? number_unsigned(static_cast<number_unsigned_t>(n)) : fail("negative number");
  }
  bool null() override { return fail("unexpected null"); }
  bool number_float(number_float_t, const string_t&) override { return fail("unexpected number"); }
  bool binary(binary_t&) override { return fail("unexpected binary"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(ex.what());
  }

 private:
  struct Frame {
    enum Kind { root, key_node, subkeys, value_list, value, multi } kind;
    RegNode* target = nullptr;
  };
  struct PendingValue {
    std::optional<std::string> name;
    std::optional<std::uint32_t> type;
    std::optional<std::string> data;
    std::optional<std::vector<std::string>> items;
  };

  bool push(Frame::Kind kind, RegNode* target = nullptr) {
    stack_.push_back({kind, target});
    return true;
  }
  bool fail(std::string message) {
    // The first message is kept as the one closest to the cause, and returning false makes the
    // parser stop.
    if (error.empty()) error = std::move(message);
    return false;
  }

  RegTree& tree_;
  std::vector<Frame> stack_;
  std::string key_;
  PendingValue value_;
};

}  // namespace

// The caller must pass a name already folded with fold_name; an unfolded spelling can miss an
// existing child. The pointer holds only until a sibling is added or removed.
const RegNode* RegNode::child(std::string_view folded_name) const {
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), folded_name, folded_less);
  return it != subkeys.end() && it->folded == folded_name ? &*it : nullptr;
}

RegNode* RegNode::child(std::string_view folded_name) {
  // Casting const away is allowed because this overload runs on a non-const node.
  return const_cast<RegNode*>(static_cast<const RegNode*>(this)->child(folded_name));
}

RegNode& RegNode::child_or_create(std::string_view name) {
  std::string key = fold_name(name);
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), key, folded_less);
  // An existing child keeps its first spelling, even when name differs from it.
  if (it != subkeys.end() && it->folded == key) return *it;
  RegNode node;
  node.name = std::string(name);
  node.folded = std::move(key);
  // The position from lower_bound keeps the order: with folded siblings a and c, b goes in before
  // c. Adding another child later can invalidate the returned reference.
  return *subkeys.insert(it, std::move(node));
}

bool RegNode::remove_child(std::string_view folded_name) {
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), folded_name, folded_less);
  if (it == subkeys.end() || it->folded != folded_name) return false;
  // Removes the child together with its whole subtree, and the remaining siblings stay sorted.
  subkeys.erase(it);
  return true;
}

const RegStoredValue* RegNode::find_value(std::string_view folded_name) const {
  // Values aren't sorted, so this is a linear scan; their order is also the order in which they
  // are written to the file.
  for (const auto& v : values)
    if (v.folded == folded_name) return &v;
  return nullptr;
}

void RegNode::set_value(std::string_view name, const RegValue& value) {
  std::string key = fold_name(name);
  for (auto& v : values) {
    if (v.folded == key) {
      // Replaces type and data but keeps the value's original spelling and position, so a changed
      // value stays on its line in the file.
      v.value = value;
      return;
    }
  }
  values.push_back({std::move(key), std::string(name), value});
}

bool RegNode::remove_value(std::string_view folded_name) {
  auto it = std::find_if(values.begin(), values.end(), [&](const RegStoredValue& v) { return v.folded == folded_name; });
  if (it == values.end()) return false;
  values.erase(it);
  return true;
}

std::string registry_to_text(const RegTree& tree) {
  std::string out = "{\"format\":1,\"currentUser\":" + json_string(tree.current_user) + ",\n\"HKEY_LOCAL_MACHINE\":";
  write_node(out, tree.machine, 0);
  out += ",\n\"HKEY_USERS\":";
  write_node(out, tree.users, 0);
  out += "}\n";
  return out;
}

std::expected<RegTree, std::string> registry_from_text(std::string_view text) {
  RegTree tree;
  // The reader never sets the hives' own names, so they are given here and hold even when the text
  // lacks a hive.
  tree.machine.name = tree.machine.folded = "HKEY_LOCAL_MACHINE";
  tree.users.name = tree.users.folded = "HKEY_USERS";
  TreeReader reader(tree);
  // The library's reader takes a NUL byte for the end of the text; none is ever part of JSON.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("registry.json: NUL byte"));
  if (!nlohmann::json::sax_parse(text, &reader) || !reader.error.empty())
    return std::unexpected("registry.json: " + (reader.error.empty() ? std::string("unreadable") : reader.error));
  // An empty name is refused just like an absent one, so a tree must have current_user set before
  // it is written if it is to be read again.
  if (tree.current_user.empty()) return std::unexpected("registry.json: \"currentUser\" is missing");
  return tree;
}

}  // namespace quorvant::platform
