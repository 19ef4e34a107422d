// The build's release service settings, alone in this file: the page tests' server links its own
// definition in place of this one (as a build links one edition), so the program has no test hook.
#include "hardware/pawnio_release.h"

namespace quorvant::hardware {

PawnioSource shipped_pawnio_source() {
  return PawnioSource{QUORVANT_PAWNIO_PUBLISHER, QUORVANT_RELEASE_API_HOST, QUORVANT_RELEASE_WEB_HOST, ""};
}

}  // namespace quorvant::hardware
