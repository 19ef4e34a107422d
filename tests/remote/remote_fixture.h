// The base of the remote tests that reach the process-wide state of maintenance (the mode, the
// helper's session, the maintenance log, the page's requests, the net settings): each test starts
// from that state as a fresh process has it and ends what it started, so that the test program
// passes run whole and in any order, as well as one test per process.
#pragma once

#include "support/test_machine.h"

namespace quorvant::remote::fixture {

class RemoteTest : public quorvant::testing::MachineTest {
 protected:
  // The test's machine, the remote commands registered, then the fresh state: no mode nor
  // session, the product's host options and helper timing, an empty log on the system clock,
  // request ids from 1, the net settings and the process-wide DHT node made anew on first use.
  void SetUp() override;
  // Stops the mode, closes the helper's session, joins every background job and leaves the
  // fresh state for the tests that follow.
  void TearDown() override;
};

}  // namespace quorvant::remote::fixture
