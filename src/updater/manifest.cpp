/*
 * Decides whether an update manifest is genuine and turns it into data for the rest of the
 * updater. verify_manifest checks the signature over the raw body first and only then lets
 * parse_manifest read it through the JSON record helpers. compare_versions supplies the ordering
 * by which build_update_info tells the page how the offered version relates to the running one.
 * The functions keep no state between calls.
 */
#include "updater/manifest.h"

#include <cstdlib>
#include <memory>

#include <openssl/evp.h>

#include "core/base64.h"
#include "core/json_record.h"
#include "core/text.h"
#include "core/try.h"
#include "shell/product.h"
#include "updater/verify_key.h"

namespace quorvant::updater {
namespace {

constexpr std::string_view SIGNATURE_DAMAGED = "Подпись файла обновлений повреждена";

using core::JsonDocument;
using core::JsonField;
using core::JsonNode;
using core::JsonRecord;
namespace json_read = core::json_read;

// Every field is optional and keeps its default when absent; the messages name neither record nor
// field, only where the value is.
std::expected<JsonRecord, std::string> open_record(const JsonDocument& doc, const JsonNode& node, std::string name) {
  return JsonRecord::open(doc, node, std::move(name), core::RecordPlace::text);
}

// Has the shape of a field reader, so that read_manifest can pass it to absent_or for the nested
// "setup" and "portable" records.
std::expected<Asset, std::string> read_asset(const JsonField& f) {
  JsonRecord record = TRY(open_record(f.doc, f.value, "struct Asset"));
  Asset asset;
  record.absent_or("url", json_read::text, asset.url)
      .absent_or("sha256", json_read::text, asset.sha256)
      .absent_or("size", json_read::u64, asset.size);
  // Errors are collected in the record during the chain, so it has to be asked before the asset is
  // used.
  if (record.error()) return std::unexpected(*record.error());
  return asset;
}

std::expected<Manifest, std::string> read_manifest(const JsonDocument& doc) {
  JsonRecord record = TRY(open_record(doc, doc.root(), "struct Manifest"));
  Manifest m;
  record.absent_or("product", json_read::text, m.product)
      .absent_or("channel", json_read::text, m.channel)
      .absent_or("version", json_read::text, m.version)
      .absent_or("date", json_read::text, m.date)
      .absent_or("setup", read_asset, m.setup)
      .absent_or("portable", read_asset, m.portable)
      .absent_or("notes", json_read::text, m.notes)
      .absent_or("downloadPage", json_read::text, m.download_page)
      .absent_or("revoked", json_read::texts, m.revoked);
  if (record.error()) return std::unexpected(*record.error());
  return m;
}

// Ed25519 takes no separate digest, hence the null digest type, and it works on the whole message
// in one call. OpenSSL returns 1 only for a valid signature and 0 or a negative number otherwise,
// so the result is compared with 1 and not used as a truth value.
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
    // Tests before multiplying, so that v never wraps. For v = 1844674407370955161 a next digit 5
    // gives exactly UINT64_MAX and is kept, while a 6 makes the whole piece 0.
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::uint64_t> version_values(std::string_view text) {
  std::vector<std::uint64_t> out;
  size_t start = 0;
  // Runs one step past the last character so that the final piece is stored too; the length test
  // comes first and keeps text[i] in range. "1.2.3" gives {1, 2, 3}, and an empty text gives {0}.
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

// Duplicate keys are rejected, so a field cannot carry two values of which only one is seen.
std::expected<Manifest, std::string> parse_manifest(std::string_view body) {
  return read_manifest(TRY(JsonDocument::parse(body, core::DuplicateKeys::reject)));
}

std::expected<Manifest, std::string> verify_manifest(std::string_view body, std::string_view signature) {
  // Trimming lets a signature file end in a line break. The length is checked here because an
  // Ed25519 signature has exactly 64 bytes.
  auto raw = core::base64_decode_canonical(core::trim_unicode(signature));
  if (!raw || raw->size() != 64) return std::unexpected(std::string(SIGNATURE_DAMAGED));
  // Verified before parsing, so an unsigned body never reaches the JSON reader. The body must be
  // the bytes as received: even a changed line ending makes the signature fail.
  if (!ed25519_verify(body, *raw))
    return std::unexpected("Подпись файла обновлений не сошлась: файл подменён или повреждён");
  auto manifest = parse_manifest(body);
  if (!manifest) return std::unexpected("Файл обновлений не читается: " + manifest.error());
  if (!core::iequals_ascii(manifest->product, shell::PRODUCT_NAME) || manifest->version.empty())
    return std::unexpected("Файл обновлений не от Quorvant");
  return manifest;
}

// Numeric, not alphabetical: "1.10" against "1.9" compares 10 with 9 and gives 1. "1.2" is padded
// to {1, 2, 0} and equals "1.2.0".
int compare_versions(std::string_view a, std::string_view b) {
  auto x = version_values(a), y = version_values(b);
  size_t n = std::max(x.size(), y.size());
  x.resize(n, 0);
  y.resize(n, 0);
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// "cmp" is positive when the manifest's version is newer than the running one. "size" is that of
// the setup program, not of the portable asset.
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
