#include "platform/system_info.h"

#include <gtest/gtest.h>

namespace quorvant::platform {
namespace {

TEST(LogicalProcessorCount, ReportsAtLeastTheProcessorThisRunsOn) { EXPECT_GE(logical_processor_count(), 1u); }

}  // namespace
}  // namespace quorvant::platform
