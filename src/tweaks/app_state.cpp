/*
 * Holds the AppState in a function-local static, which C++ initialises exactly once even when
 * several threads make the first call together.
 */
#include "tweaks/app_state.h"

namespace quorvant::tweaks {

AppState& app_state() {
  static AppState state;
  return state;
}

}  // namespace quorvant::tweaks
