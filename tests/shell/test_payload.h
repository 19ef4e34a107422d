// Payloads made by a test: a ZIP of stored entries in an xz stream, with the manifest the build
// would have recorded for it.
#pragma once

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/sha256.h"
#include "shell/payloads.h"
#include "stored_zip.h"

namespace quorvant::shell::fixture {

class TestPayload {
 public:
  // A well-formed payload of `files` (archive path, content).
  TestPayload(std::string tag, std::vector<std::pair<std::string, std::string>> files) : tag_(std::move(tag)) {
    std::sort(files.begin(), files.end());
    tools::StoredZipWriter zip;
    for (const auto& [path, data] : files) {
      zip.add(path, data);
      manifest_.push_back({path, core::sha256_hex(data), data.size()});
    }
    xz_ = tools::xz_compress(zip.finish());
    finish();
  }

  // A payload of arbitrary stored bytes (a hostile or broken archive), with no manifest.
  static TestPayload raw(std::string tag, std::string xz) {
    TestPayload p;
    p.tag_ = std::move(tag);
    p.xz_ = std::move(xz);
    p.finish();
    return p;
  }

  TestPayload(const TestPayload& other) : tag_(other.tag_), xz_(other.xz_), manifest_(other.manifest_) { finish(); }
  TestPayload& operator=(const TestPayload&) = delete;

  const EmbeddedPayload& payload() const { return payload_; }
  operator const EmbeddedPayload&() const { return payload_; }

 private:
  TestPayload() = default;
  void finish() {
    files_.clear();
    for (const auto& [path, hash, size] : manifest_) files_.push_back({path, hash, size});
    payload_ = EmbeddedPayload{tag_, {reinterpret_cast<const unsigned char*>(xz_.data()), xz_.size()}, files_};
  }

  std::string tag_;
  std::string xz_;
  std::vector<std::tuple<std::string, std::string, std::uint64_t>> manifest_;
  std::vector<PayloadFile> files_;
  EmbeddedPayload payload_{};
};

// The bytes of a stored ZIP with the data of its first entry altered, so its CRC-32 fails.
inline std::string with_corrupted_data(std::string zip, std::string_view data) {
  auto at = zip.find(data);
  zip[at] = static_cast<char>(zip[at] ^ 0x20);
  return zip;
}

}  // namespace quorvant::shell::fixture
