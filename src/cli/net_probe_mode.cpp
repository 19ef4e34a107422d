#include "cli/modes.h"
#include "p2p/net_probe.h"

namespace quorvant::cli {

// The probe never fails: single checks report their failures inside the document.
ModeResult net_probe_mode(const CliArgs&) { return p2p::net_probe(); }

}  // namespace quorvant::cli
