// The request and answer layouts of the disk health device reads, on hand-made bytes.
#include <gtest/gtest.h>

#include "core/little_endian.h"
#include "disk_fixture.h"
#include "perf/diskinfo.h"

namespace quorvant::perf {
namespace {

using testing::AtaFields;
using testing::NvmeFields;

// The expected buffer: `size` zero bytes except the listed ones.
core::Bytes bytes_with(size_t size, std::vector<std::pair<size_t, std::uint8_t>> set) {
  core::Bytes b(size, 0);
  for (auto [at, v] : set) b[at] = v;
  return b;
}

TEST(DiskinfoRequests, NvmeQueryIsTheProtocolSpecificLogPageQuery) {
  // 50, 0, 3 (NVMe), 2 (log page), 02h, 0, offset 40, length 512, all little-endian.
  EXPECT_EQ(nvme_health_query(),
            bytes_with(560, {{0, 50}, {8, 3}, {12, 2}, {16, 2}, {24, 40}, {29, 0x02}}));
}

TEST(DiskinfoRequests, SmartReadDataRegistersFollowTheDiskNumber) {
  struct Case {
    std::uint32_t number;
    std::uint8_t drive_head;
    std::uint8_t drive_number;
  };
  for (const Case& c : {Case{0, 0xA0, 0}, Case{1, 0xB0, 1}, Case{2, 0xA0, 2}, Case{255, 0xB0, 255}, Case{256, 0xA0, 0}}) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(smart_read_data_request(c.number),
              bytes_with(528, {{1, 0x02}, {4, 0xD0}, {5, 1}, {6, 1}, {7, 0x4F}, {8, 0xC2}, {9, c.drive_head},
                               {10, 0xB0}, {12, c.drive_number}}));
  }
}

// A descriptor answer with `page` at 8 + `offset` (when it fits) and `offset` in bytes 24-27.
core::Bytes nvme_answer(const core::Bytes& page, std::uint32_t offset) {
  core::Bytes a(560, 0);
  core::set_le32(a, 0, 40);
  core::set_le32(a, 4, 40);
  core::set_le32(a, 24, offset);
  if (8 + std::uint64_t{offset} + 512 <= 560) std::copy(page.begin(), page.end(), a.begin() + 8 + offset);
  return a;
}

TEST(DiskinfoNvme, EveryFieldIsDecodedLittleEndianFromThePageAtOffset40) {
  NvmeFields f{.warning = 0x14, .kelvin = 0x013E, .spare = 97, .spare_threshold = 10, .used = 150,
               .read_low = 0x0102030405060708, .read_high = 0, .written_low = 0xFFFFFFFFFFFFFFFF, .written_high = 2,
               .cycles = 0x1112131415161718, .hours = 7000, .unsafe = 33, .media = 4, .counters_high = 0xAB};
  auto log = decode_nvme_health_answer(nvme_answer(testing::nvme_page(f), 40));
  ASSERT_TRUE(log);
  EXPECT_EQ(log->critical_warning, 0x14);
  EXPECT_EQ(log->composite_temperature, 318);
  EXPECT_EQ(log->available_spare, 97);
  EXPECT_EQ(log->available_spare_threshold, 10);
  EXPECT_EQ(log->percentage_used, 150);  // above 100 stays as the device says
  EXPECT_EQ(log->data_units_read, (U128{0x0102030405060708, 0}));
  // A set high half is kept, and counts in the value.
  EXPECT_EQ(log->data_units_written, (U128{0xFFFFFFFFFFFFFFFF, 2}));
  EXPECT_DOUBLE_EQ(log->data_units_written.to_double(), 3.0 * 18446744073709551616.0 - 1.0);
  // The four 64-bit counters are the low halves alone.
  EXPECT_EQ(log->power_cycles, 0x1112131415161718u);
  EXPECT_EQ(log->power_on_hours, 7000u);
  EXPECT_EQ(log->unsafe_shutdowns, 33u);
  EXPECT_EQ(log->media_errors, 4u);
}

TEST(DiskinfoNvme, ThePageIsBytes48To559AndNoOtherOffsetIsAccepted) {
  core::Bytes page = testing::nvme_page({.warning = 1, .media = 9});
  page[511] = 0x77;  // the page's last byte sits at 559
  core::Bytes answer = nvme_answer(page, 40);
  EXPECT_EQ(answer[48], 1);
  EXPECT_EQ(answer[559], 0x77);
  ASSERT_TRUE(decode_nvme_health_answer(answer));
  EXPECT_EQ(decode_nvme_health_answer(answer)->media_errors, 9u);

  for (std::uint32_t offset : {41u, 48u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(offset);
    EXPECT_FALSE(decode_nvme_health_answer(nvme_answer(page, offset)));
  }
  // An answer shorter than the buffer holds no page.
  EXPECT_FALSE(decode_nvme_health_answer(core::ByteView(answer).first(559)));
}

// A SENDCMDOUTPARAMS answer around `block`.
core::Bytes smart_answer(const core::Bytes& block) {
  core::Bytes a(528, 0);
  core::set_le32(a, 0, 512);
  std::copy(block.begin(), block.end(), a.begin() + 16);
  return a;
}

TEST(DiskinfoAta, EntriesWithId0AreSkippedInTableOrder) {
  std::vector<AtaFields> fields = {{5, 100, 100, 8}, {0, 1, 2, 3}, {194, 60, 45, 0x0000002D0014002Aull},
                                   {9, 99, 99, 0xFFFFFFFFFFFFull}};
  auto entries = decode_smart_answer(smart_answer(testing::smart_block(fields, {0, 3, 7, 29})));
  ASSERT_TRUE(entries);
  std::vector<AtaSmartEntry> expected = {{5, 100, 100, 8}, {194, 60, 45, 0x00002D0014002Aull},
                                         {9, 99, 99, 0xFFFFFFFFFFFFull}};
  EXPECT_EQ(*entries, expected);
}

TEST(DiskinfoAta, RawIsBytes5To10LowestFirstWithTheTopBytesZero) {
  core::Bytes block(512, 0);
  const std::uint8_t entry[12] = {0xC5, 0x32, 0x00, 0x64, 0x63, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF};
  std::copy(std::begin(entry), std::end(entry), block.begin() + 2);
  auto entries = decode_smart_answer(smart_answer(block));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0], (AtaSmartEntry{0xC5, 0x64, 0x63, 0x060504030201ull}));
}

TEST(DiskinfoAta, AllIdsZeroIsAnEmptyTableAndAShortAnswerIsNothing) {
  auto empty = decode_smart_answer(smart_answer(core::Bytes(512, 0)));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(decode_smart_answer(core::Bytes(527, 0)));
}

}  // namespace
}  // namespace quorvant::perf
