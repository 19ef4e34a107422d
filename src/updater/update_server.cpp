/*
 * Decides where update files come from and performs the small requests for them. update_base_url
 * supplies the address, is_allowed_update_url judges a URL against it, and http_get_text fetches
 * with an agent from make_update_agent, turning failures into text for the user. The overrides are
 * state shared between threads; a mutex covers both replacing and reading them, and a change
 * affects agents made afterwards.
 */
#include "updater/update_server.h"

#include <mutex>

#include "core/text.h"
#include "platform/env.h"
#include "shell/product.h"
#include "shell/url.h"

namespace quorvant::updater {
namespace {

constexpr size_t SMALL_BODY_LIMIT = 65536;

std::mutex overrides_mutex;
UpdateAgentOverrides overrides;

}  // namespace

std::string update_base_url() {
  if (auto env = platform::get_env("QUORVANT_UPDATE_URL"); env && core::is_valid_utf8(*env)) {
    std::string base = core::trim_unicode(*env);
    if (!base.empty()) {
      if (!base.ends_with('/')) base += '/';
      return base;
    }
  }
  return "https://" + std::string(shell::PRODUCT_DOMAIN) + "/update/";
}

bool is_loopback_url(std::string_view url) {
  if (!url.starts_with("http://")) return false;
  auto parts = shell::parse_url(url);
  return parts && (parts->host == "127.0.0.1" || parts->host == "localhost" || parts->host == "[::1]") &&
         parts->has_port && !parts->has_user_info;
}

bool is_allowed_update_url(std::string_view url) {
  if (url.size() > 7 && url.starts_with("https://")) return true;
  // The base is looked up again on each call, so a loopback URL is accepted while the base points
  // at loopback and refused under the default https base.
  return is_loopback_url(url) && is_loopback_url(update_base_url());
}

shell::HttpAgent make_update_agent(bool download) {
  shell::HttpAgent agent;
  agent.connect_timeout = std::chrono::seconds(15);
  agent.head_timeout = std::chrono::seconds(30);
  // A large file may take long at a steady pace, so a download is limited by pauses in the body
  // and not by total time.
  if (download)
    agent.stall_timeout = std::chrono::seconds(60);
  else
    agent.total_timeout = std::chrono::seconds(40);
  agent.user_agent = std::string(shell::PRODUCT_NAME) + "/" + std::string(shell::PRODUCT_VERSION);
  std::lock_guard lock(overrides_mutex);
  agent.ca_file = overrides.ca_file;
  if (overrides.head_timeout) agent.head_timeout = *overrides.head_timeout;
  // An override applies only where the limit itself does: total_timeout leaves downloads without
  // an overall limit, and stall_timeout leaves small requests alone.
  if (overrides.total_timeout && !download) agent.total_timeout = overrides.total_timeout;
  if (overrides.stall_timeout && download) agent.stall_timeout = overrides.stall_timeout;
  return agent;
}

void set_update_agent_overrides(UpdateAgentOverrides o) {
  std::lock_guard lock(overrides_mutex);
  overrides = std::move(o);
}

std::expected<std::string, std::string> http_get_text(std::string_view url) {
  std::string body;
  auto got = shell::http_get(make_update_agent(false), url, [&](std::string_view piece) -> std::expected<void, std::string> {
    // Checked before appending, so body stays within the limit: with 65000 bytes held, a piece of
    // 536 is accepted and one of 537 refused.
    if (body.size() + piece.size() > SMALL_BODY_LIMIT)
      return std::unexpected("response body is larger than " + std::to_string(SMALL_BODY_LIMIT) + " bytes");
    body.append(piece);
    return {};
  });
  if (!got) return std::unexpected(update_http_error_text(got.error()));
  return body;
}

std::string update_http_error_text(const shell::HttpFailure& failure) {
  switch (failure.kind) {
    case shell::HttpFailure::Kind::status:
      if (failure.status == 404) return "На сайте нет такого файла обновлений";
      return "Сайт обновлений ответил ошибкой " + std::to_string(failure.status);
    case shell::HttpFailure::Kind::timeout:
      return "Сайт обновлений не ответил вовремя";
    case shell::HttpFailure::Kind::transport:
    case shell::HttpFailure::Kind::sink:
      break;
  }
  return "Нет связи с сайтом обновлений: " + failure.text;
}

}  // namespace quorvant::updater
