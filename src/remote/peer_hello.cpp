/*
 * Turns a helper's hello into the record shown to the owner. Texts pass through clean_peer_text
 * and a picture through avatar_allowed, while ip and path come from the caller and not from the
 * hello. A bad field is left empty and doesn't reject the whole hello.
 */
#include "remote/peer_hello.h"

#include <array>

#include "core/json.h"
#include "remote/login_rules.h"

namespace quorvant::remote {
namespace {

constexpr std::array<std::string_view, 4> AVATAR_PREFIXES = {
    "data:image/jpeg;base64,", "data:image/png;base64,", "data:image/webp;base64,", "data:image/gif;base64,"};

std::string hello_text(const Json& hello, const char* key) {
  auto found = hello.find(key);
  if (found == hello.end() || !found->is_string()) return {};
  return clean_peer_text(found->get_ref<const std::string&>(), PEER_TEXT_MAX);
}

bool base64_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

}  // namespace

bool avatar_allowed(const Json& value) {
  if (!value.is_string()) return false;
  std::string_view text = value.get_ref<const std::string&>();
  // The size is tested first, so the character loop never runs over more than AVATAR_MAX_BYTES.
  if (text.size() > AVATAR_MAX_BYTES) return false;
  bool known = false;
  for (auto prefix : AVATAR_PREFIXES) known = known || text.starts_with(prefix);
  if (!known) return false;
  // Each accepted prefix ends in its only comma, so find always succeeds and the loop starts at
  // the data. Nothing is decoded here.
  for (char c : text.substr(text.find(',') + 1))
    if (!base64_character(c)) return false;
  return true;
}

PeerInfo peer_from_hello(const Json& hello, std::string_view ip, std::string_view path) {
  PeerInfo peer;
  peer.login = hello_text(hello, "login");
  peer.cabinet = hello_text(hello, "cabinet");
  peer.pc = hello_text(hello, "pc");
  peer.ip = std::string(ip);
  peer.path = std::string(path);
  if (auto avatar = hello.find("avatar"); avatar != hello.end() && avatar_allowed(*avatar)) peer.avatar = avatar->get<std::string>();
  return peer;
}

}  // namespace quorvant::remote
