/*
 * Writes adapter entries under the registry's display class and checks which of them are reported,
 * and how. display_class_entries reads the keys and amd_intel_adapters picks the vendor and drops
 * what it cannot use; oc_info_body lists such adapters after the cards that NVML reports. It reads
 * the registry at each call, so a test may add an adapter and ask again.
 */
#include "hardware/display_adapters.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "hardware/oc.h"
#include "hw_fixture.h"
#include "platform/registry.h"

namespace quorvant::hardware {
namespace {

const std::string CLASS = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";

class DisplayAdaptersTest : public fixture::HardwareTest {
 protected:
  // A null desc or id leaves that value out of the key, which makes an incomplete entry.
  void adapter(const std::string& sub, const char* desc, const char* id) {
    auto key = platform::reg_create(platform::RegRoot::local_machine, CLASS + "\\" + sub).value();
    if (desc) {
      ASSERT_TRUE(key.set_value("DriverDesc", platform::reg_sz(desc)));
    }
    if (id) {
      ASSERT_TRUE(key.set_value("MatchingDeviceId", platform::reg_sz(id)));
    }
  }
};

TEST_F(DisplayAdaptersTest, AmdAndIntelFromTheDisplayClass) {
  adapter("0001", "Intel(R) UHD Graphics 770", "PCI\\VEN_8086&DEV_4680");
  adapter("0002", "AMD Radeon RX 7800 XT", "pci\\ven_1002&dev_747e");
  adapter("0003", "AMD Radeon RX 7800 XT", "pci\\ven_1002&dev_747e");  // a second instance
  adapter("0004", nullptr, "pci\\ven_1002&dev_73bf");                  // no description
  adapter("0005", "Microsoft Basic Display Adapter", "root\\basicdisplay");
  adapter("0006", "Odd", nullptr);
  // The vendor comes from the VEN_ part of the id, in upper or lower case: 8086 is Intel, 1002 is
  // AMD. Two of the six entries stay: 0003 repeats 0002, and the last three lack a description, a
  // known vendor or an id.
  auto listed = amd_intel_adapters(display_class_entries());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].vendor, "intel");
  EXPECT_EQ(listed[0].name, "Intel(R) UHD Graphics 770");
  EXPECT_EQ(listed[1].vendor, "amd");
  EXPECT_EQ(listed[1].name, "AMD Radeon RX 7800 XT");
}

TEST_F(DisplayAdaptersTest, OverviewListsNvidiaFirstThenTheOthersWithNotes) {
  write_nvml({{"devices", {{{"name", "NVIDIA GeForce RTX 3060"}}}}});
  adapter("0001", "Intel(R) UHD Graphics 770", "PCI\\VEN_8086&DEV_4680");
  Json gpus = oc_info_body()["gpus"];
  ASSERT_EQ(gpus.size(), 2u);  // the registry's NVIDIA instance is not listed again
  EXPECT_EQ(gpus[0]["vendor"], "nvidia");
  EXPECT_EQ(gpus[0]["name"], "NVIDIA GeForce RTX 3060");
  // The whole text is compared, so the order of the fields counts too.
  EXPECT_EQ(core::to_compact(gpus[1]),
            R"({"vendor":"intel","name":"Intel(R) UHD Graphics 770","supported":false,"note":"Для видеокарт Intel разгон недоступен.","state":null})");
  adapter("0002", "AMD Radeon", "pci\\ven_1002");
  EXPECT_EQ(oc_info_body()["gpus"][2]["note"],
            "Разгон AMD (ADLX) — в разработке: не проверен ни на одной карте, поэтому выключен.");
}

TEST_F(DisplayAdaptersTest, UnreadableClassKeyGivesNothing) {
  adapter("0001", "Intel(R) UHD Graphics 770", "PCI\\VEN_8086&DEV_4680");
  // Reading is denied only after a valid adapter is there, so the empty list comes from the
  // refusal and not from an empty key.
  ASSERT_TRUE(platform::reg_set_deny_read(platform::RegRoot::local_machine, CLASS, true));
  EXPECT_TRUE(display_class_entries().empty());
}

}  // namespace
}  // namespace quorvant::hardware
