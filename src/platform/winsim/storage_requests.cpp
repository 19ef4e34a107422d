/*
 * Recognises two fixed storage requests and writes their answers. Each check lists the non-zero
 * bytes it expects and leaves the comparison to one shared helper, so a stray byte anywhere
 * refuses the request. The writers clear the answer first, then fill in fields and data, so fields
 * they don't set read as 0.
 */
#include "platform/winsim/storage_requests.h"

#include <algorithm>
#include <array>

#include "core/little_endian.h"

namespace quorvant::platform::storage {
namespace {

// Every byte is 0 except the listed ones.
template <size_t N>
bool matches(std::span<const std::uint8_t> request, size_t size, const std::array<std::pair<size_t, std::uint8_t>, N>& set) {
  // The size must be settled first: the comparison below runs over the request's length, and
  // `expected` has just 560 bytes. A 528-byte request is compared with its first 528.
  if (request.size() != size) return false;
  std::array<std::uint8_t, NVME_QUERY_SIZE> expected{};
  for (const auto& [at, value] : set) expected[at] = value;
  return std::equal(request.begin(), request.end(), expected.begin());
}

}  // namespace

bool is_nvme_health_query(std::span<const std::uint8_t> request) {
  // Property 50 (protocol-specific), standard query, protocol NVMe (3), data type log page (2),
  // request value 02h, sub-value 0, data offset 40, data length 512.
  static constexpr std::array<std::pair<size_t, std::uint8_t>, 8> SET = {
      {{0, 50}, {8, 3}, {12, 2}, {16, 2}, {24, 40}, {28, 0x00}, {29, 0x02}, {30, 0}}};
  return matches(request, NVME_QUERY_SIZE, SET);
}

bool is_smart_read_data(std::span<const std::uint8_t> request, std::uint32_t number) {
  // Disk 0 gives 0xA0 at byte 9, disk 1 gives 0xB0, and disk 2 gives 0xA0 again with 2 at byte 12.
  const std::array<std::pair<size_t, std::uint8_t>, 10> set = {{
      {1, 0x02},  // buffer size 512
      {4, 0xD0},  // features: SMART READ DATA
      {5, 1},
      {6, 1},
      {7, 0x4F},
      {8, 0xC2},
      {9, static_cast<std::uint8_t>(0xA0 | ((number & 1) << 4))},
      {10, 0xB0},
      {12, static_cast<std::uint8_t>(number & 0xFF)},
      {11, 0},
  }};
  return matches(request, SMART_CMD_SIZE, set);
}

void write_nvme_answer(std::span<std::uint8_t> out, std::span<const std::uint8_t, DATA_BYTES> page, std::uint32_t offset) {
  std::fill(out.begin(), out.begin() + NVME_QUERY_SIZE, 0);
  core::set_le32(out, 0, 40);  // descriptor version and size: sizeof(STORAGE_PROTOCOL_DATA_DESCRIPTOR)
  core::set_le32(out, 4, 40);
  core::set_le32(out, 8, 3);    // ProtocolTypeNvme
  core::set_le32(out, 12, 2);   // NVMeDataTypeLogPage
  core::set_le32(out, 16, 2);   // log page 02h
  core::set_le32(out, 24, offset);
  core::set_le32(out, 28, DATA_BYTES);
  // The limit is 560 - 8 - 512 = 40: at offset 40 the page fills bytes 48 to 559, exactly to the
  // end, and 41 is left out.
  if (offset <= NVME_QUERY_SIZE - 8 - DATA_BYTES) std::copy(page.begin(), page.end(), out.begin() + 8 + offset);
}

void write_smart_answer(std::span<std::uint8_t> out, std::span<const std::uint8_t, DATA_BYTES> block) {
  std::fill(out.begin(), out.begin() + SMART_CMD_SIZE, 0);
  core::set_le32(out, 0, DATA_BYTES);
  std::copy(block.begin(), block.end(), out.begin() + 16);
}

}  // namespace quorvant::platform::storage
