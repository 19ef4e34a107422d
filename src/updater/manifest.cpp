#include "updater/manifest.h"

#include <cstdlib>
#include <memory>

#include <openssl/evp.h>

#include "core/base64.h"
#include "core/json.h"
#include "core/text.h"
#include "shell/command.h"
#include "shell/product.h"
#include "updater/verify_key.h"

namespace quorvant::updater {
namespace {

constexpr std::string_view SIGNATURE_DAMAGED = "Подпись файла обновлений повреждена";

using Path = std::vector<std::string>;

// A type error of the manifest reader, placed at the value it is about.
struct TypeError {
  Path path;
  std::string message;
};

std::unexpected<TypeError> wrong_type(Path path, const Json& found, std::string_view expected) {
  return std::unexpected(TypeError{std::move(path), shell::CommandArgs::type_message(found, expected)});
}

std::expected<std::string, TypeError> read_string(const Json& v, Path path) {
  if (!v.is_string()) return wrong_type(std::move(path), v, "a string");
  return v.get<std::string>();
}

std::expected<std::uint64_t, TypeError> read_u64(const Json& v, Path path) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  if (v.is_number_integer())
    return std::unexpected(TypeError{std::move(path), "invalid value: integer `" + v.dump() + "`, expected u64"});
  return wrong_type(std::move(path), v, "u64");
}

std::expected<Asset, TypeError> read_asset(const Json& v, const Path& path) {
  if (!v.is_object()) return wrong_type(path, v, "struct Asset");
  Asset asset;
  for (auto it = v.begin(); it != v.end(); ++it) {
    Path at = path;
    at.push_back(it.key());
    if (it.key() == "url") {
      auto s = read_string(it.value(), at);
      if (!s) return std::unexpected(s.error());
      asset.url = *s;
    } else if (it.key() == "sha256") {
      auto s = read_string(it.value(), at);
      if (!s) return std::unexpected(s.error());
      asset.sha256 = *s;
    } else if (it.key() == "size") {
      auto n = read_u64(it.value(), at);
      if (!n) return std::unexpected(n.error());
      asset.size = *n;
    }
  }
  return asset;
}

std::expected<Manifest, TypeError> read_manifest(const Json& v) {
  if (!v.is_object()) return wrong_type({}, v, "struct Manifest");
  Manifest m;
  std::pair<const char*, std::string*> texts[] = {{"product", &m.product}, {"channel", &m.channel},
                                                  {"version", &m.version}, {"date", &m.date},
                                                  {"notes", &m.notes},     {"downloadPage", &m.download_page}};
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    bool known = false;
    for (auto& [name, field] : texts) {
      if (key != name) continue;
      auto s = read_string(it.value(), {key});
      if (!s) return std::unexpected(s.error());
      *field = *s;
      known = true;
    }
    if (known) continue;
    if (key == "setup" || key == "portable") {
      auto asset = read_asset(it.value(), {key});
      if (!asset) return std::unexpected(asset.error());
      (key == "setup" ? m.setup : m.portable) = *asset;
    } else if (key == "revoked") {
      if (!it.value().is_array()) return wrong_type({key}, it.value(), "a sequence");
      for (size_t i = 0; i < it.value().size(); ++i) {
        auto s = read_string(it.value()[i], {key, std::to_string(i)});
        if (!s) return std::unexpected(s.error());
        m.revoked.push_back(*s);
      }
    }
  }
  return m;
}

bool ed25519_verify(std::string_view body, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, UPDATE_VERIFY_KEY.data(), UPDATE_VERIFY_KEY.size()),
      EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(body.data()), body.size()) == 1;
}

// The value of one version piece: its leading ASCII digits, 0 when none or on overflow.
std::uint64_t piece_value(std::string_view piece) {
  std::uint64_t v = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') break;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::uint64_t> version_values(std::string_view text) {
  std::vector<std::uint64_t> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.' || text[i] == '-' || text[i] == '+') {
      out.push_back(piece_value(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

std::expected<void, std::string> parse_update_channel(std::string_view channel) {
  if (channel == "stable" || channel == "beta") return {};
  return std::unexpected("Неизвестный канал обновлений");
}

std::expected<Manifest, std::string> parse_manifest(std::string_view body) {
  auto json = core::parse_json_strict(body, "");
  if (!json) return std::unexpected(json.error());
  auto manifest = read_manifest(*json);
  if (manifest) return *manifest;
  std::string message = manifest.error().message;
  if (auto pos = core::json_value_position(body, manifest.error().path))
    message += " at line " + std::to_string(pos->line) + ", column " + std::to_string(pos->column);
  return std::unexpected(message);
}

std::expected<Manifest, std::string> verify_manifest(std::string_view body, std::string_view signature) {
  auto raw = core::base64_decode_canonical(core::trim_unicode(signature));
  if (!raw || raw->size() != 64) return std::unexpected(std::string(SIGNATURE_DAMAGED));
  if (!ed25519_verify(body, *raw))
    return std::unexpected("Подпись файла обновлений не сошлась: файл подменён или повреждён");
  auto manifest = parse_manifest(body);
  if (!manifest) return std::unexpected("Файл обновлений не читается: " + manifest.error());
  if (!core::iequals_ascii(manifest->product, shell::PRODUCT_NAME) || manifest->version.empty())
    return std::unexpected("Файл обновлений не от Quorvant");
  return manifest;
}

int compare_versions(std::string_view a, std::string_view b) {
  auto x = version_values(a), y = version_values(b);
  size_t n = std::max(x.size(), y.size());
  x.resize(n, 0);
  y.resize(n, 0);
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

Json build_update_info(const Manifest& m, std::string_view checked) {
  return Json{{"channel", m.channel},
              {"version", m.version},
              {"current", shell::PRODUCT_VERSION},
              {"cmp", compare_versions(m.version, shell::PRODUCT_VERSION)},
              {"date", m.date},
              {"size", m.setup.size},
              {"notes", m.notes},
              {"downloadPage", m.download_page},
              {"checked", checked}};
}

}  // namespace quorvant::updater
