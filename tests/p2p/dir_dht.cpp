/*
 * Keeps each item in a file named by its seed, so that separate processes see the same items. A
 * put reads the stored item first, writes the new one under a temporary name and renames it over
 * the target; a get reads the file back and splits the number from the value.
 */
#include "dir_dht.h"

#include <fstream>
#include <iterator>
#include <random>

namespace quorvant::p2p::fixture {

DirDht::DirDht(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
}

std::filesystem::path DirDht::file_of(const DhtSeed& seed) const {
  std::string name;
  for (std::uint8_t byte : seed) {
    name.push_back("0123456789abcdef"[byte >> 4]);
    name.push_back("0123456789abcdef"[byte & 15]);
  }
  return folder_ / name;
}

// File: 8 bytes of the sequence number (little-endian), then the value.
std::expected<void, std::string> DirDht::put_item(const DhtSeed& seed, const DhtBytes& value, std::int64_t seq) {
  // An older number leaves the file alone yet counts as success; an equal one overwrites.
  if (auto stored = get_latest_item(seed); stored && stored->seq > seq) return {};
  auto target = file_of(seed);
  auto temporary = target;
  temporary += "." + std::to_string(std::random_device{}()) + ".tmp";  // unique across processes
  {
    std::ofstream out(temporary, std::ios::binary);
    for (int i = 0; i < 8; ++i) out.put(static_cast<char>((static_cast<std::uint64_t>(seq) >> (8 * i)) & 0xff));
    out.write(reinterpret_cast<const char*>(value.data()), static_cast<std::streamsize>(value.size()));
    if (!out) return std::unexpected(std::string("запись не удалась"));
  }
  std::error_code failed;
  // Readers open only the final name, so they never meet a half-written temporary file.
  std::filesystem::rename(temporary, target, failed);
  if (failed) return std::unexpected(failed.message());
  return {};
}

std::optional<DhtItem> DirDht::get_latest_item(const DhtSeed& seed) {
  std::ifstream in(file_of(seed), std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Too short for the number; exactly 8 bytes is an item with an empty value.
  if (bytes.size() < 8) return std::nullopt;
  std::uint64_t seq = 0;
  for (int i = 0; i < 8; ++i) seq |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return DhtItem{static_cast<std::int64_t>(seq), DhtBytes(bytes.begin() + 8, bytes.end())};
}

}  // namespace quorvant::p2p::fixture
