// The fan driver's installation in the portable edition: refused before the release service is asked.
#include <gtest/gtest.h>

#include "hardware/pawnio.h"
#include "support/http_test_server.h"
#include "support/test_machine.h"

namespace quorvant::app {
namespace {

class PawnioPortable : public testing::MachineTest {};

TEST_F(PawnioPortable, TheEditionGuardComesBeforeAnyRequest) {
  std::filesystem::create_directories(temp_.path() / "tls");
  auto certificate = testing::make_test_certificate(temp_.path() / "tls");
  testing::HttpTestServer server(certificate);
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  hardware::PawnioSource source{"pawnio-pub", host, host, certificate.cert_file};
  EXPECT_EQ(hardware::fans_install_pawnio_body(source).error(), "Работает только в установленной версии Quorvant");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quorvant::app
