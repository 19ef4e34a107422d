// The publisher's signer: what it writes is what the program accepts.
#include <gtest/gtest.h>

#include "core/command_line.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "updater/manifest.h"
#include "update_fixture.h"

namespace quorvant::updater {
namespace {

// Runs the signing tool as a separate process and compares its results with the fixture's sign and
// the program's verify_manifest.
class SignManifestTest : public testing::UpdateTest {
 protected:
  platform::CapturedOutput run(const std::vector<std::string>& args) {
    // The tool's path is used twice: as the program to start and as the first item of its command
    // line, ahead of the real arguments.
    std::vector<std::string> argv{SIGN_MANIFEST_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return *platform::run_captured({SIGN_MANIFEST_TOOL, *core::build_command_line(argv), {}});
  }
};

TEST_F(SignManifestTest, WritesASignatureTheProgramVerifies) {
  auto file = temp_.path() / "stable.json";
  std::string body = core::to_pretty(manifest("stable"));
  write_text(file, body);
  auto ran = run({UPDATE_TEST_PRIVATE_KEY, file.string()});
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  // The tool puts its result beside the manifest, under the same name with .sig added.
  std::string sig = *platform::read_file(file.string() + ".sig");
  EXPECT_TRUE(sig.ends_with("\n"));
  EXPECT_EQ(sig, sign(body));  // Ed25519 signatures are deterministic
  EXPECT_TRUE(verify_manifest(body, sig));
}

TEST_F(SignManifestTest, RefusesWhatIsNotAnEd25519Key) {
  auto file = temp_.path() / "stable.json";
  write_text(file, "{}");
  write_text(temp_.path() / "key.pem", "not a key");
  auto ran = run({(temp_.path() / "key.pem").string(), file.string()});
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_NE(ran.err.find("not an Ed25519 private key"), std::string::npos) << ran.err;
  // A failed run must not leave a signature file behind.
  EXPECT_FALSE(platform::path_exists(file.string() + ".sig"));
  // Missing arguments exit with 2, which sets them apart from the 1 of an unusable key.
  EXPECT_EQ(run({}).exit_code, 2);
}

}  // namespace
}  // namespace quorvant::updater
