// The host's part played by a script, for the helper side's tests (see scripted_host.cpp).
#pragma once

#include <string>
#include <vector>

namespace quorvant::remote::peer {

// session_peer host <bind address> <code> <step>...: listens on <bind address> ("127.0.0.1:0",
// "[::]:47615"; port 0: one the system chooses), prints the port, plays the steps and exits
// with 0 (2 when the listener fails).
int scripted_host(const std::string& bind, const std::string& code, const std::vector<std::string>& steps);

}  // namespace quorvant::remote::peer
