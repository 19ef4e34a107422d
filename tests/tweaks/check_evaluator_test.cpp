/*
 * Writes registry values or parses a system snapshot, runs evaluate_check on them and compares the
 * result with Applied, NotApplied or CannotTell. The registry checks (set, delv, delk, svc) read
 * the keys prepared through put and need no snapshot, while task, appx, feature and cap are
 * decided from the SystemState passed in. The last test folds several check results into one tweak
 * status. Much of the detail lies in when a result is CannotTell instead of NotApplied.
 */
#include "tweaks/check_evaluator.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/registry.h"
#include "support/test_machine.h"
#include "tweaks/snapshot.h"

namespace quorvant::tweaks {
namespace {

using platform::RegRoot;
using platform::RegValue;

constexpr const char* KEY = "SOFTWARE\\QuorvantTest";

class CheckEvaluatorTest : public testing::MachineTest {
 protected:
  // A failed ASSERT here leaves only put, not the calling test, which then runs on without the
  // value.
  void put(std::string_view name, RegValue value, std::string_view path = KEY) {
    auto key = platform::reg_create(RegRoot::local_machine, path);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value(name, value));
  }
  // Root and key are fixed to where put writes by default, so a case differs only in value name,
  // type and data.
  static Check set(std::string v, std::string t, Json d) { return Check{Check::Set{"HKLM", KEY, std::move(v), std::move(t), std::move(d)}}; }
  CheckState eval(const Check& c, const SystemState& s = {}) { return evaluate_check(c, s); }
};

TEST_F(CheckEvaluatorTest, SetComparesByValueType) {
  put("sz", platform::reg_sz("Значение"));
  // Six zero bytes are three extra UTF-16 NULs after the text; the comparison must ignore them.
  put("sz0", RegValue{1, core::encode_utf16le("x") + std::string(6, '\0')});  // trailing NULs
  put("spaced", platform::reg_sz(" x "));
  put("dw", platform::reg_dword(4));
  put("neg", platform::reg_dword(0xFFFFFFFF));
  put("qw", platform::reg_qword(0x1122334455667788ULL));
  put("qwall", platform::reg_qword(~0ULL));
  put("multi", platform::reg_multi_sz({"a", "", "b"}));
  put("bin", platform::reg_binary(std::string("\x01\xAB", 2)));
  put("empty", platform::reg_binary(""));
  put("big", RegValue{12, "\x01"});
  // The empty name addresses the key's default value.
  put("", platform::reg_sz("default"));

  struct Case {
    std::string v, t;
    Json d;
    CheckState want;
  };
  // The `t` of a check chooses how the stored bytes are compared; the stored type need not be the
  // same. Integers compare at the width of `t`: from 0x1122334455667788 a dword check sees
  // 0x55667788. -1 matches a qword of all ones but not a dword 0xFFFFFFFF, which has to be written
  // as 4294967295. Binary data is lowercase hex in storage order, so the dword 4 reads "04000000".
  // Empty strings in a multi_sz do not count, but the order of the others does.
  const Case cases[] = {
      {"sz", "sz", "Значение", CheckState::Applied},
      {"sz", "expand_sz", "Значение", CheckState::Applied},
      {"sz", "sz", "значение", CheckState::NotApplied},
      {"sz0", "sz", "x", CheckState::Applied},
      {"spaced", "sz", "x", CheckState::NotApplied},
      {"dw", "sz", "4", CheckState::NotApplied},
      {"dw", "dword", 4, CheckState::Applied},
      {"dw", "dword", 4.0, CheckState::NotApplied},  // written with a decimal point
      {"dw", "dword", "4", CheckState::NotApplied},
      {"dw", "qword", 4, CheckState::Applied},  // widened with zeros
      {"neg", "dword", -1, CheckState::NotApplied},
      {"neg", "dword", 4294967295u, CheckState::Applied},
      {"qw", "dword", 0x55667788, CheckState::Applied},  // low four bytes
      {"qwall", "qword", -1, CheckState::Applied},       // two's complement
      {"dw", "binary", "04000000", CheckState::Applied},
      {"bin", "binary", "01ab", CheckState::Applied},
      {"bin", "binary", "01AB", CheckState::NotApplied},
      {"empty", "binary", nullptr, CheckState::Applied},
      {"multi", "multi_sz", Json({"a", "", "b"}), CheckState::Applied},
      {"multi", "multi_sz", Json({"a", "b"}), CheckState::Applied},
      {"multi", "multi_sz", Json({"b", "a"}), CheckState::NotApplied},
      {"big", "binary", "01", CheckState::NotApplied},  // type code above 11
      {"", "sz", "default", CheckState::Applied},
      {"sz", "text", "Значение", CheckState::NotApplied},
      {"missing", "sz", "", CheckState::NotApplied},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(set(c.v, c.t, c.d)), c.want) << c.v << " " << c.t << " " << c.d.dump();
}

TEST_F(CheckEvaluatorTest, DeletionChecksTellMissingFromUnreadable) {
  put("present", platform::reg_dword(1));
  put("odd", RegValue{12, "x"});
  EXPECT_EQ(eval(Check{Check::Delv{"HKLM", KEY, "gone"}}), CheckState::Applied);
  EXPECT_EQ(eval(Check{Check::Delv{"HKLM", KEY, "present"}}), CheckState::NotApplied);
  // The value exists with a type code of 12, so it is neither reported as gone nor as present. The
  // same type code under a `set` check gives NotApplied.
  EXPECT_EQ(eval(Check{Check::Delv{"HKLM", KEY, "odd"}}), CheckState::CannotTell);
  // When the whole key is missing, the value in it counts as deleted too.
  EXPECT_EQ(eval(Check{Check::Delv{"HKLM", "SOFTWARE\\Nope", "x"}}), CheckState::Applied);
  EXPECT_EQ(eval(Check{Check::Delk{"HKLM", "SOFTWARE\\Nope"}}), CheckState::Applied);
  EXPECT_EQ(eval(Check{Check::Delk{"HKLM", KEY}}), CheckState::NotApplied);
  // A root outside the table, or a key we may not read, cannot tell.
  EXPECT_EQ(eval(Check{Check::Delk{"HKEY_LOCAL_MACHINE", "SOFTWARE\\Nope"}}), CheckState::CannotTell);
  // This has to come after the expectations that need KEY readable: the same `delk` check gives
  // NotApplied before it and CannotTell after it.
  ASSERT_TRUE(platform::reg_set_deny_read(RegRoot::local_machine, KEY, true));
  EXPECT_EQ(eval(Check{Check::Delk{"HKLM", KEY}}), CheckState::CannotTell);
  EXPECT_EQ(eval(Check{Check::Delv{"HKLM", KEY, "present"}}), CheckState::CannotTell);
}

TEST_F(CheckEvaluatorTest, ServiceStartTypeInEitherByteOrder) {
  const std::string svc = "SYSTEM\\CurrentControlSet\\Services\\";
  put("Start", platform::reg_dword(4), svc + "QvLittle");
  // Type 5 is a big-endian dword, so these bytes mean 3; read in little-endian order they would
  // give 50331648. The explicit length 4 keeps the leading zero bytes, at which a plain C string
  // would end.
  put("Start", RegValue{5, std::string("\0\0\0\x03", 4)}, svc + "QvBig");
  // The number is 4, as the check wants, but a qword is not accepted as a start type.
  put("Start", platform::reg_qword(4), svc + "QvWide");
  EXPECT_EQ(eval(Check{Check::Svc{"QvLittle", 4}}), CheckState::Applied);
  EXPECT_EQ(eval(Check{Check::Svc{"QvLittle", 3}}), CheckState::NotApplied);
  EXPECT_EQ(eval(Check{Check::Svc{"QvBig", 3}}), CheckState::Applied);
  EXPECT_EQ(eval(Check{Check::Svc{"QvWide", 4}}), CheckState::CannotTell);
  EXPECT_EQ(eval(Check{Check::Svc{"QvNotInstalled", 4}}), CheckState::CannotTell);
}

TEST(SnapshotChecks, DecidedFromTheSnapshot) {
  // With no lists at all, even a check with an empty name list cannot be decided.
  SystemState none;
  SystemState s = parse_system_state(
      R"({"task":[["\\Microsoft\\Windows\\Ёлка","Disabled"]],"appx":["Microsoft.BingNews"],)"
      R"("feature":[["SMB1Protocol","Disabled"]],"cap":[["App.StepsRecorder~~~~0.0.1.0","Installed"],["Media.Player~~x","NotPresent"]]})");
  struct Case {
    Check check;
    CheckState with, without;
  };
  const Case cases[] = {
      {Check{Check::Task{"\\MICROSOFT\\Windows\\ЁЛКА", false}}, CheckState::Applied, CheckState::CannotTell},
      {Check{Check::Task{"\\Other", false}}, CheckState::CannotTell, CheckState::CannotTell},
      {Check{Check::Appx{{"microsoft.bingnews"}, false}}, CheckState::NotApplied, CheckState::CannotTell},
      {Check{Check::Appx{{}, false}}, CheckState::Applied, CheckState::CannotTell},
      {Check{Check::Feature{{"Missing", "smb1protocol"}, false}}, CheckState::Applied, CheckState::CannotTell},
      {Check{Check::Feature{{"Missing"}, false}}, CheckState::CannotTell, CheckState::CannotTell},
      {Check{Check::Cap{{"App.Steps*~*0.0.1.0"}, true}}, CheckState::Applied, CheckState::CannotTell},
      {Check{Check::Cap{{"*player*"}, true}}, CheckState::NotApplied, CheckState::CannotTell},
      {Check{Check::Cap{{"nothing*"}, true}}, CheckState::CannotTell, CheckState::CannotTell},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate_check(c.check, s), c.with) << check_op(c.check);
    EXPECT_EQ(evaluate_check(c.check, none), c.without) << check_op(c.check);
  }
}

TEST(AggregateChecks, FoldsAsTheStatusRules) {
  SystemState s = parse_system_state(R"({"appx":["a"]})");
  // The snapshot holds only an app list, so the task check gives CannotTell. Such results are left
  // out of the fold: they change neither On nor Off, and with nothing else to go by the status is
  // Unknown.
  Check applied{Check::Appx{{"a"}, true}}, not_applied{Check::Appx{{"b"}, true}}, unknown{Check::Task{"\\x", true}};
  EXPECT_EQ(aggregate_checks({}, s), TweakStatus::Unknown);
  EXPECT_EQ(aggregate_checks({unknown}, s), TweakStatus::Unknown);
  EXPECT_EQ(aggregate_checks({applied, unknown}, s), TweakStatus::On);
  EXPECT_EQ(aggregate_checks({applied, not_applied}, s), TweakStatus::Partial);
  EXPECT_EQ(aggregate_checks({not_applied, unknown}, s), TweakStatus::Off);
}

}  // namespace
}  // namespace quorvant::tweaks
