// Hardware monitoring and tuning: the commands and seams of its second half (the soft-overclock
// search and its start-up guard, the GPU stress test, the fan driver's installation).
#include "app/pending/pending.h"
#include "app/seams.h"

namespace quorvant::hardware {

void oc_guard_check() {}

}  // namespace quorvant::hardware

namespace quorvant::app::pending {

using shell::RunMode;

namespace {
constexpr char SOFT_PLAN_ARGS[] = "SoftPlanArgs";
}  // namespace

void register_pending_hardware() {
  register_pending({
      {"fans_install_pawnio", RunMode::task, Guard::installed_first, {}},
      {"gpu_list", RunMode::task, Guard::none, {}},
      {"gpu_start", RunMode::thread, Guard::none,
       {{"adapter", Arg::optional_u32},
        {"minutes", Arg::u64},
        {"mode", Arg::text},
        {"load", Arg::u32},
        {"vram", Arg::u32}}},
      {"gpu_stop", RunMode::sync, Guard::none, {}},
      {"oc_soft_start", RunMode::thread, Guard::installed_after_args,
       {{"gpu", Arg::u32}, {"plan", Arg::record, shaped_record<SOFT_PLAN_ARGS>}}},
      {"oc_soft_stop", RunMode::sync, Guard::none, {}},
  });
}

}  // namespace quorvant::app::pending
