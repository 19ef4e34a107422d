// The tweak engine: catalog, checks, the system-state snapshot, runs, journal, presets and restore points.
#pragma once

namespace quorvant::tweaks {}
