/*
 * Builds a tree of JSON nodes that remember where each value and member name ended in the text, so
 * that a later complaint can name a line and column. JsonDocument::parse copies the text, runs the
 * SAX parser over the copy with TreeBuilder as handler, and moves the finished root into the
 * document. JsonDocument::of makes the same kind of tree from a Json value, without a source text.
 * Positions are end offsets, one past the last character, and where() turns them into words.
 */
#include "core/json_document.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "core/json_input.h"
#include "core/json_members.h"

namespace quorvant::core {
namespace {

// Values of all open containers wait in one vector, pending_, and a container takes its own from
// the tail when it closes. For [1,[2]] the 1 lands at index 0, the inner array at 1 and the 2 at
// index 2; the inner close moves index 2 into its node and shrinks pending_ to two, then the outer
// close moves both into root.
class TreeBuilder : public nlohmann::json_sax<Json> {
 public:
  TreeBuilder(std::string_view text, const char** cursor, DuplicateKeys duplicates)
      : text_(text), cursor_(cursor), reject_repeats_(duplicates == DuplicateKeys::reject) {}

  bool null() override { return scalar(nullptr, offset()); }
  bool boolean(bool v) override { return scalar(v, offset()); }
  bool number_integer(number_integer_t v) override { return scalar(v, number_end()); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v, number_end()); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v, number_end()); }
  bool string(string_t& v) override { return scalar(std::move(v), offset()); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Json::value_t::object); }
  bool key(string_t& k) override {
    // insert copies k, so it must run before the move below.
    if (reject_repeats_ && !keys_.back().insert(k).second) {
      error = "duplicate field `" + k + "`";
      error_end = offset();
      return false;
    }
    pending_names_.push_back({std::move(k), offset()});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::value_t::array); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    error = json_input::parse_error_text(ex);
    error_end = position;
    return false;
  }

  JsonNode root;
  std::string error;
  size_t error_end = 0;

 private:
  size_t offset() const { return static_cast<size_t>(*cursor_ - text_.data()); }
  // The lexer reads one character past a number before it reports it; a number ends in a digit.
  size_t number_end() const {
    // For 12 followed by a comma the cursor stands at 3, and the loop steps back to 2.
    size_t end = offset();
    while (end > 0 && (text_[end - 1] < '0' || text_[end - 1] > '9')) --end;
    return end;
  }
  // A new value: the root, or the next child of the deepest open container.
  JsonNode& place() {
    if (stack_.empty()) return root;
    return pending_.emplace_back();
  }
  // Containers are found by index, not by pointer, because pending_ may reallocate as children are
  // added.
  JsonNode& node_at(size_t index) { return index == ROOT ? root : pending_[index]; }
  bool scalar(Json v, size_t end) {
    JsonNode& node = place();
    node.type = v.type();
    node.scalar = std::move(v);
    node.end = end;
    return true;
  }
  bool open(Json::value_t type) {
    // The tree and its conversions recurse: nesting is bounded as for every outside JSON.
    if (stack_.size() >= MAX_JSON_DEPTH) {
      error = "recursion limit exceeded";
      error_end = offset();
      return false;
    }
    // Taken before place() adds the node, while first_child below is the size after it, so a
    // container's own node stays out of its children.
    size_t index = stack_.empty() ? ROOT : pending_.size();
    place().type = type;
    stack_.push_back({index, pending_.size(), pending_names_.size()});
    // Arrays get a set as well, unused, so that keys_.back() belongs to the container on top of
    // stack_.
    if (reject_repeats_) keys_.emplace_back();
    return true;
  }
  // The container's children and names, gathered behind it, move into it at once: one
  // allocation each instead of one per doubling of a growing vector.
  bool close() {
    OpenContainer open = stack_.back();
    stack_.pop_back();
    JsonNode& node = node_at(open.node);
    node.end = offset();
    node.children.reserve(pending_.size() - open.first_child);
    std::move(pending_.begin() + static_cast<std::ptrdiff_t>(open.first_child), pending_.end(), std::back_inserter(node.children));
    node.names.reserve(pending_names_.size() - open.first_name);
    std::move(pending_names_.begin() + static_cast<std::ptrdiff_t>(open.first_name), pending_names_.end(), std::back_inserter(node.names));
    // Cuts off the moved-from nodes; a nested container's own node, just below first_child,
    // remains for its parent to collect.
    pending_.resize(open.first_child);
    pending_names_.resize(open.first_name);
    if (reject_repeats_) keys_.pop_back();
    return true;
  }

  static constexpr size_t ROOT = static_cast<size_t>(-1);
  // An open container: where its node is (in pending_, or ROOT) and where its children and
  // member names begin in pending_ and pending_names_.
  struct OpenContainer {
    size_t node;
    size_t first_child;
    size_t first_name;
  };

  std::string_view text_;
  const char** cursor_;
  std::vector<OpenContainer> stack_;
  std::vector<JsonNode> pending_;                // values of the open containers, outermost first
  std::vector<JsonMemberName> pending_names_;    // member names of the open objects, likewise
  bool reject_repeats_;
  std::vector<std::unordered_set<std::string>> keys_;  // parallel to stack_ when repeats are refused
};

}  // namespace

Json JsonNode::to_json() const {
  switch (type) {
    case Json::value_t::array: {
      Json out = Json::array();
      for (const auto& child : children) out.push_back(child.to_json());
      return out;
    }
    case Json::value_t::object: {
      Json out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      members.reserve(children.size());
      // Relies on names and children running in parallel, one name for each child of an object.
      for (size_t i = 0; i < children.size(); ++i) members.emplace_back(names[i].key, children[i].to_json());
      // Repeated keys stay in the tree when parsing lets them through, and are dropped only in
      // this conversion.
      drop_repeated_members(members, RepeatPlace::first);
      return out;
    }
    default: return scalar;
  }
}

std::expected<JsonDocument, std::string> JsonDocument::parse(std::string_view text, DuplicateKeys duplicates) {
  JsonDocument doc;
  doc.has_text_ = true;
  doc.text_ = std::string(text);
  // Cursor and builder must point into the document's own copy, since offsets are measured from
  // its start and where() reads it later.
  const char* cursor = doc.text_.data();
  TreeBuilder builder(doc.text_, &cursor, duplicates);
  json_input::TrackingIterator first(doc.text_.data(), &cursor);
  json_input::TrackingIterator last(doc.text_.data() + doc.text_.size(), &cursor);
  bool ok = Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true, false);
  size_t stopped = ok ? doc.text_.size() : (builder.error_end > 0 ? builder.error_end - 1 : 0);
  // Checked even after a successful parse, because the lexer takes NUL for the end of input. The +
  // 1 makes the index an end offset, as where() expects.
  if (size_t nul = json_input::nul_stop(doc.text_, stopped); nul != std::string::npos)
    return std::unexpected(std::string(json_input::NUL_BYTE_ERROR) + doc.where(nul + 1));
  if (!ok) return std::unexpected(builder.error + doc.where(builder.error_end));
  doc.root_ = std::move(builder.root);
  return doc;
}

namespace {

JsonNode node_of(const Json& value) {
  JsonNode node;
  node.type = value.type();
  if (value.is_array()) {
    for (const auto& element : value) node.children.push_back(node_of(element));
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      // With no source text there is no offset to record, hence the 0.
      node.names.push_back({it.key(), 0});
      node.children.push_back(node_of(it.value()));
    }
  } else {
    node.scalar = value;
  }
  return node;
}

}  // namespace

JsonDocument JsonDocument::of(const Json& value) {
  JsonDocument doc;
  doc.root_ = node_of(value);
  return doc;
}

std::string JsonDocument::where(size_t end) const {
  if (!has_text_) return {};
  // An end offset names the character before it; 0 has none and is taken as the first character.
  TextPosition pos = position_of(text_, end > 0 ? end - 1 : 0);
  return " at line " + std::to_string(pos.line) + ", column " + std::to_string(pos.column);
}

}  // namespace quorvant::core
