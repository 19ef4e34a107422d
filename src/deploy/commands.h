// The deployment commands for the page: drivers, Windows images, ISO downloads and USB drives.
#pragma once

namespace quorvant::deploy {

// Registers the deployment commands with the dispatcher, once per process: later calls do
// nothing. Thread-safe.
void register_deploy_commands();

}  // namespace quorvant::deploy
