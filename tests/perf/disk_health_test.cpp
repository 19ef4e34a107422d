// The disk health report's pure steps: the storage query's reader, the records, the device
// merges, the verdict and the two JSON forms.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/json.h"
#include "perf/disk_health.h"

namespace quorvant::perf {
namespace {

TEST(PsDiskReader, MissingKeysTakeDefaultsAndNullCountsAsAbsentOnlyForOptionalKeys) {
  // The leading blanks and line break must be skipped, and the unknown key must be passed over
  // even though its value is nested. An empty object is a valid disk with every default.
  auto disks = parse_ps_disks("  \r\n[{},{\"number\":3,\"model\":\"M\",\"size\":1.5e12,\"temp\":null,\"hours\":7,"
                              "\"wear\":null,\"cycles\":null,\"unknown\":[1,{}]}]");
  ASSERT_TRUE(disks) << disks.error();
  ASSERT_EQ(disks->size(), 2u);
  const PsDisk& empty = (*disks)[0];
  EXPECT_EQ(empty.number, 0u);
  EXPECT_EQ(empty.model, "");
  EXPECT_EQ(empty.size, 0.0);
  // One check for five optionals: if any of them held a value, the whole condition would be true.
  EXPECT_FALSE(empty.temp || empty.temp_max || empty.hours || empty.wear || empty.cycles);
  const PsDisk& full = (*disks)[1];
  EXPECT_EQ(full.number, 3u);
  EXPECT_EQ(full.model, "M");
  EXPECT_EQ(full.size, 1.5e12);
  EXPECT_FALSE(full.temp);
  // A number next to null fields is still read, so null affects only its own key.
  EXPECT_EQ(full.hours, 7u);
  EXPECT_TRUE(parse_ps_disks("[]").value().empty());
}

TEST(PsDiskReader, MalformedOutputIsTheReasonAndTheOutputsStart) {
  struct Case {
    const char* what;
    std::string output;
    const char* reason;  // the start of the error, before ": " and the output
  };
  // An empty reason matches every error, so those rows check only that the output is repeated at
  // the end. The value 4294967296 is one more than a 32-bit unsigned number can hold, and has to
  // be refused instead of wrapping to 0.
  const Case cases[] = {
      {"null for a required key", R"([{"model":null}])",
       "invalid type: null, expected a string in field `model` of struct PsDisk at line 1, column 14"},
      {"duplicate key", R"([{"bus":"SATA","bus":"NVMe"}])", "duplicate"},
      {"fractional hours", R"([{"hours":12.5}])", "invalid type: floating point `12.5`, expected u64"},
      {"negative hours", R"([{"hours":-3}])", "invalid value: integer `-3`, expected u64"},
      {"negative cycles", R"([{"cycles":-1}])", "invalid value: integer `-1`, expected u64"},
      {"number 2^32", R"([{"number":4294967296}])", "invalid value: integer `4294967296`, expected u32"},
      {"negative number", R"([{"number":-1}])", "invalid value: integer `-1`, expected u32"},
      {"fractional number", R"([{"number":1.5}])", "invalid type: floating point `1.5`, expected u32"},
      {"an object, not an array", R"({"number":1})", "invalid type: map, expected a sequence of PsDisk"},
      {"an element that is no object", R"([1])", "invalid type: integer `1`, expected struct PsDisk"},
      {"text after the array", R"([] WARNING: done)", ""},
      {"truncated", R"([{"number":0,"mo)", ""},
      {"empty output", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto disks = parse_ps_disks(c.output);
    ASSERT_FALSE(disks);
    EXPECT_TRUE(disks.error().starts_with(c.reason)) << disks.error();
    // These outputs are short enough to be repeated whole; the limit on longer ones has its own
    // test below.
    EXPECT_TRUE(disks.error().ends_with(": " + c.output)) << disks.error();
  }
}

TEST(PsDiskReader, PlainTextKeepsItsFirst200Characters) {
  std::string line = "Get-PhysicalDisk : Отказано в доступе.";
  auto disks = parse_ps_disks(line);
  ASSERT_FALSE(disks);
  EXPECT_TRUE(disks.error().ends_with(": " + line)) << disks.error();

  std::string cyrillic;
  // Two bytes per letter separate the two ways of counting: a cut at 200 bytes would keep only 100
  // letters.
  for (int i = 0; i < 250; ++i) cyrillic += "ж";  // 500 bytes, 250 characters
  disks = parse_ps_disks(cyrillic);
  ASSERT_FALSE(disks);
  std::string expected_tail;
  for (int i = 0; i < 200; ++i) expected_tail += "ж";
  // The ": " in front pins where the tail starts, so a longer or shorter cut fails as well.
  EXPECT_TRUE(disks.error().ends_with(": " + expected_tail)) << disks.error();
  EXPECT_FALSE(disks.error().ends_with(": ж" + expected_tail));
}

TEST(DiskRecord, SizeTemperaturesAndLifeFromTheQuery) {
  struct Case {
    double size;
    double size_gb;
  };
  // Sizes are rounded to one decimal place: 50,000,000 bytes are 0.05 GB and round up to 0.1,
  // while one byte less rounds down to 0.
  for (const Case& c : {Case{931'522'428'928, 931.5}, Case{1'000'204'886'016, 1000.2}, Case{0, 0}, Case{50'000'000, 0.1},
                        Case{49'999'999, 0.0}}) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(disk_record(PsDisk{.size = c.size}).size_gb, c.size_gb);
  }
  DiskHealth r = disk_record(PsDisk{.temp = 0.0, .temp_max = 55.0, .hours = 9, .cycles = 4});
  // A temperature of 0 from the query counts as no reading, and so does the negative one below.
  EXPECT_FALSE(r.temp);
  EXPECT_EQ(r.temp_max, 55.0);
  EXPECT_EQ(r.hours, 9u);
  EXPECT_EQ(r.cycles, 4u);
  EXPECT_FALSE(disk_record(PsDisk{.temp = -4.0}).temp);
  struct Wear {
    double wear;
    double life;
  };
  // Life is 100 less the wear, held between 0 and 100: a wear of 120 would give -20 and becomes 0,
  // and -5 would give 105 and becomes 100.
  for (const Wear& w : {Wear{3, 97}, Wear{120, 0}, Wear{-5, 100}}) {
    SCOPED_TRACE(w.wear);
    EXPECT_EQ(disk_record(PsDisk{.wear = w.wear}).life, w.life);
  }
  EXPECT_FALSE(disk_record(PsDisk{}).life);
  // A record from the query alone is not marked smart; only merging device data sets that.
  EXPECT_FALSE(disk_record(PsDisk{}).smart);
}

// A log without a critical warning that the tests adjust. The two data counters are pairs of low
// and high 64-bit halves, so {0, 1} stands for 2^64 units.
NvmeHealthLog nvme_log() {
  NvmeHealthLog log;
  log.composite_temperature = 318;
  log.available_spare = 100;
  log.available_spare_threshold = 10;
  log.percentage_used = 150;
  log.data_units_read = {2'000'000, 0};
  log.data_units_written = {0, 1};
  log.power_cycles = 12;
  log.power_on_hours = 345;
  log.unsafe_shutdowns = 6;
  log.media_errors = 0;
  return log;
}

TEST(NvmeMerge, FiguresFromTheLog) {
  // The query's own temperature, hours and wear are set to other values, so the checks below show
  // that the log replaces them.
  DiskHealth r = disk_record(PsDisk{.temp = 40.0, .hours = 1, .wear = 3});
  merge_nvme(r, nvme_log());
  // 318 K less 273 is 45, in place of the query's 40.
  EXPECT_EQ(r.temp, 45.0);
  EXPECT_EQ(r.spare, 100);
  EXPECT_EQ(r.spare_threshold, 10);
  EXPECT_EQ(r.life, 0.0);  // 150 % used
  // 2,000,000 units of 512,000 bytes are 1024 decimal gigabytes.
  EXPECT_DOUBLE_EQ(*r.read_gb, 1024.0);
  // The high half counts in steps of 2^64, so losing it would give 0 here.
  EXPECT_DOUBLE_EQ(*r.written_gb, 18446744073709551616.0 * 512000 / 1e9);
  EXPECT_EQ(r.cycles, 12u);
  EXPECT_EQ(r.hours, 345u);
  EXPECT_EQ(r.unsafe_shutdowns, 6u);
  EXPECT_EQ(r.media_errors, 0u);
  EXPECT_TRUE(r.smart);
  EXPECT_TRUE(r.reasons.empty());

  NvmeHealthLog cold = nvme_log();
  // A log temperature of 0 K means no reading; the query's 40 must survive the merge.
  cold.composite_temperature = 0;
  DiskHealth kept = disk_record(PsDisk{.temp = 40.0});
  merge_nvme(kept, cold);
  EXPECT_EQ(kept.temp, 40.0);
}

TEST(NvmeMerge, ACriticalWarningAddsItsReasonAndAtLeastOneMediaError) {
  struct Case {
    int warning;
    const char* text;
    std::uint64_t media, media_after;
  } cases[] = {{4, "0x04", 0, 1}, {31, "0x1f", 0, 1}, {0xA0, "0xa0", 7, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NvmeHealthLog log = nvme_log();
    log.critical_warning = static_cast<std::uint8_t>(c.warning);
    log.media_errors = c.media;
    DiskHealth r = disk_record(PsDisk{});
    merge_nvme(r, log);
    EXPECT_EQ(r.reasons, std::vector<std::string>{std::string("диск сам сообщает о критическом состоянии: ") + c.text});
    EXPECT_EQ(r.media_errors, c.media_after);
  }
  // The counterpart: without a warning, a count of 0 stays 0 and no reason is added.
  NvmeHealthLog calm = nvme_log();
  calm.media_errors = 0;
  DiskHealth r = disk_record(PsDisk{});
  merge_nvme(r, calm);
  EXPECT_EQ(r.media_errors, 0u);
  EXPECT_TRUE(r.reasons.empty());
}

TEST(AtaMerge, NamesAndFiguresInTableOrder) {
  DiskHealth r = disk_record(PsDisk{.temp = 33.0, .hours = 1, .wear = 50});
  // The entries are deliberately not sorted by id, because the record has to keep the order of the
  // table. Several feed the same figure, such as 190 and 194 for the temperature, so this also
  // shows which one decides.
  merge_ata(r, {{1, 100, 100, 0},
                {5, 100, 100, 8},
                {9, 97, 97, 0x00AB'0000'1234ull},
                {12, 99, 99, 77},
                {190, 60, 50, 0x0000'0000'0021ull},
                {194, 64, 50, 0x002D'0014'0028ull},
                {177, 0, 0, 0},
                {202, 101, 101, 0},
                {169, 88, 88, 0},
                {174, 100, 100, 3},
                {192, 100, 100, 4},
                {197, 100, 100, 2},
                {198, 100, 100, 1},
                {241, 99, 99, 2'000'000'000},
                {242, 99, 99, 1'000'000'000},
                {250, 1, 2, 3}});
  EXPECT_EQ(r.attrs.size(), 16u);
  EXPECT_EQ(r.attrs[0].name, "Ошибки чтения");
  EXPECT_EQ(r.attrs[6].name, "Износ ячеек");
  EXPECT_EQ(r.attrs[8].name, "");   // 169 has no name
  EXPECT_EQ(r.attrs[15].name, "");  // neither has an id outside the table
  EXPECT_EQ(r.attrs[2].raw, 0x00AB'0000'1234ull);
  EXPECT_EQ(r.reallocated, 8u);
  // The raw value 0x00AB00001234 has extra data above bit 31; taken whole, it would be an absurd
  // number of hours.
  EXPECT_EQ(r.hours, 0x1234u);  // the low 32 bits
  EXPECT_EQ(r.cycles, 77u);
  // Only the low byte of the raw value is the temperature: 0x002D00140028 ends in 0x28, which is
  // 40.
  EXPECT_EQ(r.temp, 40.0);  // 194 comes after 190
  // Only a current value from 1 to 100 is taken as life. The 88 also replaces the 50 that came
  // from the query's wear.
  EXPECT_EQ(r.life, 88.0);  // 177 at 0 and 202 at 101 change nothing; 169 at 88 does
  // The figure is the 4 of attribute 192, not its sum with the 3 of attribute 174.
  EXPECT_EQ(r.unsafe_shutdowns, 4u);
  EXPECT_EQ(r.pending, 2u);
  // The media error count here is the raw value of attribute 198.
  EXPECT_EQ(r.media_errors, 1u);
  // Attributes 241 and 242 count 512-byte sectors: 2,000,000,000 of them are 1024 decimal
  // gigabytes.
  EXPECT_DOUBLE_EQ(*r.written_gb, 1024.0);
  EXPECT_DOUBLE_EQ(*r.read_gb, 512.0);
  EXPECT_TRUE(r.smart);
}

TEST(AtaMerge, EdgeValues) {
  DiskHealth full = disk_record(PsDisk{});
  // 100 is the top of the accepted range and still counts.
  merge_ata(full, {{177, 100, 100, 0}});
  EXPECT_EQ(full.life, 100.0);
  DiskHealth cold = disk_record(PsDisk{.temp = 30.0});
  // The low byte of 0x0100 is 0. Unlike the NVMe merge, this one takes 0 as a reading.
  merge_ata(cold, {{194, 100, 100, 0x0100}});  // a temperature of 0 replaces the query's
  EXPECT_EQ(cold.temp, 0.0);
  DiskHealth none = disk_record(PsDisk{});
  // An empty table is no device data at all, so the record stays unmarked.
  merge_ata(none, {});
  EXPECT_FALSE(none.smart);
  EXPECT_TRUE(none.attrs.empty());
}

// One row of the verdict table: the record as it stands before the verdict, the health text of the
// query, and the verdict and full list of reasons expected afterwards.
struct VerdictCase {
  const char* what;
  DiskHealth record;
  std::string health;
  std::string verdict;
  std::vector<std::string> reasons;
};

// Makes a record that differs from the default only in what the given function changes, which
// keeps each table row to the figures that matter.
DiskHealth with(auto change) {
  DiskHealth r;
  change(r);
  return r;
}

TEST(DiskVerdict, EveryTestInOrder) {
  const std::string warning_reason = "диск сам сообщает о критическом состоянии: 0x04";
  // The worst finding decides: "Warning" alone gives caution, but media errors beside it make the
  // disk bad. Life is compared before it is rounded for the text: 10.5 is above 10 and stays good,
  // though it would print as 10. The text rounds halves to the even number, so 9.5 prints as 10%
  // and 8.5 as 8%. Without usable health text, a record is "unknown" unless it is marked smart or
  // some finding applies.
  const VerdictCase cases[] = {
      {"healthy USB, no figures", {}, "Healthy", "good", {}},
      {"unknown health, no data", {}, "Unknown", "unknown", {}},
      {"empty health, no data", {}, "", "unknown", {}},
      {"unhealthy", {}, "Unhealthy", "bad", {"Windows сообщает о неисправности диска"}},
      {"warning and 3 media errors", with([](DiskHealth& r) { r.media_errors = 3; }), "Warning", "bad",
       {"Windows предупреждает о проблемах с диском", "ошибки чтения данных с носителя: 3"}},
      {"reallocated and pending", with([](DiskHealth& r) { r.reallocated = 8; r.pending = 2; r.smart = true; }),
       "Healthy", "caution", {"переназначенные сектора: 8", "нестабильные сектора: 2"}},
      {"spare below threshold", with([](DiskHealth& r) { r.spare = 5; r.spare_threshold = 10; r.smart = true; }),
       "Healthy", "bad", {"резерв ячеек ниже порога: 5% / 10%"}},
      {"spare 0 of threshold 0", with([](DiskHealth& r) { r.spare = 0; r.spare_threshold = 0; r.smart = true; }),
       "Unknown", "good", {}},
      {"life 10", with([](DiskHealth& r) { r.life = 10.0; }), "Healthy", "caution", {"ресурс почти исчерпан: 10%"}},
      {"life 10.5", with([](DiskHealth& r) { r.life = 10.5; }), "Healthy", "good", {}},
      {"life 9.5", with([](DiskHealth& r) { r.life = 9.5; }), "Healthy", "caution", {"ресурс почти исчерпан: 10%"}},
      {"life 8.5", with([](DiskHealth& r) { r.life = 8.5; }), "Healthy", "caution", {"ресурс почти исчерпан: 8%"}},
      {"life 0", with([](DiskHealth& r) { r.life = 0.0; }), "", "caution", {"ресурс почти исчерпан: 0%"}},
      {"smart, unknown health", with([](DiskHealth& r) { r.smart = true; }), "Unknown", "good", {}},
      {"critical warning with 0 media errors, raised to 1 by the merge",
       with([&](DiskHealth& r) { r.media_errors = 1; r.smart = true; r.reasons = {warning_reason}; }),
       "Healthy", "bad", {warning_reason, "ошибки чтения данных с носителя: 1"}},
      {"critical warning, then the other reasons",
       with([&](DiskHealth& r) { r.media_errors = 2; r.life = 5; r.reasons = {warning_reason}; }),
       "Warning", "bad",
       {warning_reason, "Windows предупреждает о проблемах с диском", "ошибки чтения данных с носителя: 2",
        "ресурс почти исчерпан: 5%"}},
      {"health compared exactly", {}, "unhealthy", "unknown", {}},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The verdict writes into the record and appends to its reasons, so it works on a copy of the
    // constant row.
    DiskHealth r = c.record;
    apply_disk_verdict(r, c.health);
    EXPECT_EQ(r.verdict, c.verdict);
    // The whole list is compared, so order counts: a reason left by the merge comes first, then
    // the health text, then the figures.
    EXPECT_EQ(r.reasons, c.reasons);
  }
}

// Builds an NVMe and a SATA disk through the same steps as a real report: query record, device
// merge, verdict. The verdict has to come last, because it judges the merged figures and adds to
// the reasons the merge left.
std::vector<DiskHealth> report() {
  DiskHealth nvme = disk_record(PsDisk{.number = 0, .model = "Fast NVMe", .serial = "S1", .firmware = "F1",
                                       .bus = "NVMe", .media = "SSD", .size = 1'000'204'886'016, .letters = "C:"});
  NvmeHealthLog log = nvme_log();
  // With no media errors in the log, the warning raises the count to 1, and the verdict becomes
  // bad.
  log.critical_warning = 4;
  // Replaces the 2^64 units of the shared log by 4000, which are 2.048 GB.
  log.data_units_written = {4000, 0};
  merge_nvme(nvme, log);
  apply_disk_verdict(nvme, "Healthy");
  DiskHealth sata = disk_record(PsDisk{.number = 1, .model = "Old SATA", .bus = "SATA", .media = "HDD",
                                       .size = 931'522'428'928, .letters = "D: E:"});
  // 8 reallocated sectors lead to caution, and the raw 45 of attribute 194 is the temperature.
  merge_ata(sata, {{5, 100, 100, 8}, {194, 64, 50, 45}});
  apply_disk_verdict(sata, "Healthy");
  return {nvme, sata};
}

TEST(DiskHealthJson, TheCommandsCompactFormByteForByte) {
  // The golden file holds the text and one line break.
  std::ifstream golden(std::string(QUORVANT_TEST_FIXTURES) + "/disk_health/command_result.json", std::ios::binary);
  // The stream is binary, so the bytes arrive without any line break translation.
  std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
  // Must come before pop_back, which is undefined on an empty string.
  ASSERT_FALSE(expected.empty());
  // Drops the file's closing line break, which the compact form does not have.
  expected.pop_back();
  EXPECT_EQ(core::to_compact(disk_health_json(report())), expected);
  EXPECT_EQ(core::to_compact(disk_health_json({})), "[]");
}

TEST(DiskHealthJson, TheDocumentHasTheSameValuesWithSortedKeys) {
  Json command = disk_health_json(report());
  Json document = write_disk_health_json(report());
  std::vector<std::string> keys;
  for (const auto& [key, value] : document[0].items()) keys.push_back(key);
  // The names are in alphabetical order, unlike the command's form, which keeps the order of the
  // record.
  EXPECT_EQ(keys, (std::vector<std::string>{"attrs", "bus", "cycles", "firmware", "hours", "letters", "life", "media",
                                            "mediaErrors", "model", "number", "pending", "readGb", "reallocated",
                                            "reasons", "serial", "sizeGb", "smart", "spare", "spareThreshold", "temp",
                                            "tempMax", "unsafeShutdowns", "verdict", "writtenGb"}));
  std::vector<std::string> attr_keys;
  for (const auto& [key, value] : document[1]["attrs"][0].items()) attr_keys.push_back(key);
  // The sorting must reach nested objects too, here one attribute of the SATA disk.
  EXPECT_EQ(attr_keys, (std::vector<std::string>{"current", "id", "name", "raw", "worst"}));
  // Plain nlohmann::json keeps object keys sorted, so converting both sides takes key order out of
  // the comparison and leaves only the values.
  EXPECT_EQ(nlohmann::json(document), nlohmann::json(command));
}

}  // namespace
}  // namespace quorvant::perf
