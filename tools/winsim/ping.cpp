// ping.exe -n <count> <host>: batch scripts use it to wait, one second between echo requests.
// Only the local machine answers.
#include <chrono>
#include <string>
#include <thread>

#include "tool.h"

namespace winsim {

// Walks the arguments once, then prints a reply or a timeout line per request and the closing
// statistics. The value after -w is skipped so that it is not taken for the host, and the last
// word that is no switch wins as host. The host is compared as plain text, with no name lookup.
// Pauses fall only between requests, so -n 3 takes about two seconds, for a host that times out
// too. The exit code is 0 for a local host, else 1.
int run_ping(const Invocation& call) {
  int count = 4;
  std::string host;
  for (size_t i = 1; i < call.args.size(); ++i) {
    if (is_switch(call.args[i], "n") && i + 1 < call.args.size()) {
      try {
        count = std::stoi(call.args[++i]);
      } catch (...) {
        err("Bad value for option -n, valid range is from 1 to 4294967295.\r\n");
        return 1;
      }
    } else if (is_switch(call.args[i], "w") && i + 1 < call.args.size()) {
      ++i;
    } else {
      host = call.args[i];
    }
  }
  if (host.empty() || count < 1) {
    out("\r\nUsage: ping [-n count] [-w timeout] target_name\r\n");
    return 1;
  }
  bool local = host == "127.0.0.1" || host == "localhost" || host == "::1";
  out("\r\nPinging " + host + " with 32 bytes of data:\r\n");
  for (int i = 0; i < count; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    out(local ? "Reply from " + host + ": bytes=32 time<1ms TTL=128\r\n" : std::string("Request timed out.\r\n"));
  }
  std::string n = std::to_string(count);
  out("\r\nPing statistics for " + host + ":\r\n    Packets: Sent = " + n + ", Received = " + (local ? n : "0") +
      ", Lost = " + (local ? "0 (0%" : n + " (100%") + " loss),\r\n");
  return local ? 0 : 1;
}

}  // namespace winsim
