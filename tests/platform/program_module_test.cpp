#include "platform/program_module.h"

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

// A module that is not there, or that lacks the entry asked for: the error names the file.
TEST(ProgramModuleTest, AMissingModuleOrEntryIsAnErrorNamingTheFile) {
  testing::TempDir temp;
  const std::string absent = (temp.path() / "quorvant-absent.so").string();
  auto missing = open_program_module("quorvant-absent.so", absent, "quorvant_entry");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("cannot load the module " + absent + ": ")) << missing.error();

  auto no_entry = open_program_module("quorvant-absent.so", "libm.so.6", "quorvant_no_such_entry");
  ASSERT_FALSE(no_entry.has_value());
  EXPECT_EQ(no_entry.error(), "the module libm.so.6 has no quorvant_no_such_entry");

  auto found = open_program_module<double (*)(double)>("quorvant-absent.so", "libm.so.6", "sqrt");
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ((*found)(16.0), 4.0);
}

}  // namespace
}  // namespace quorvant::platform
