// The page tests' release service for the fan driver: linked into page_server_installed in place
// of the build's settings (src/hardware/pawnio_shipped.cpp), read from the test's environment.
#include <cstdlib>

#include "hardware/pawnio_release.h"

namespace quorvant::hardware {
namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

PawnioSource shipped_pawnio_source() {
  return PawnioSource{variable("QUORVANT_TEST_PAWNIO_PUBLISHER"), variable("QUORVANT_TEST_PAWNIO_API_HOST"),
                      variable("QUORVANT_TEST_PAWNIO_WEB_HOST"), variable("QUORVANT_TEST_PAWNIO_CA_FILE")};
}

}  // namespace quorvant::hardware
