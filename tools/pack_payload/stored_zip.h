// Writing the archive form the payloads are stored in: a ZIP of stored (uncompressed) entries inside
// one xz stream. Used by the build's packing tool, and by tests that need archives of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvant::tools {

// Builds a ZIP archive in memory: stored entries, no directory entries, a fixed timestamp so the
// same files give the same bytes.
class StoredZipWriter {
 public:
  // Adds a file; names with non-ASCII characters are taken as UTF-8 and flagged so (bit 11).
  void add(std::string_view name, std::string_view data);
  // Adds a file with the name bytes exactly as given and the UTF-8 flag as given.
  void add_raw(std::string_view name_bytes, std::string_view data, bool utf8_flag);
  // The archive: local headers with data, the central directory, the end record.
  std::string finish() const;

 private:
  std::string body_;
  std::string central_;
  std::uint16_t count_ = 0;
};

// One xz stream (LZMA2, CRC64 check) holding `bytes`, in blocks of 1 MiB.
std::string xz_compress(std::string_view bytes);

}  // namespace quorvant::tools
