// The driver world of Gpu-Driver.ps1's stand-in, shared by its actions: the display class key,
// drivers.json (the driver store, the catalogue, the scheduled resume, the pacing) and the state.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "engine_host.h"

namespace winsim::gpu {

inline constexpr std::string_view DISPLAY_CLASS =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";
inline constexpr std::string_view WU_POLICY = "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate";
inline constexpr std::string_view WU_BLOCK = "ExcludeWUDriversInQualityUpdate";
inline constexpr std::string_view RESUME_TASK = "\\Quorvant\\GpuDriverResume";
inline constexpr std::string_view UNINSTALL = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// One output line of an action.
using Say = std::function<void(const std::string& line)>;

// drivers.json over the fresh machine's world (keys it does not set keep the fresh values).
quorvant::Json world();
quorvant::Json default_world();
// Changes drivers.json under its lock.
void update_world(const std::function<void(quorvant::Json&)>& change);

// "nvidia", "amd", "intel" from a PCI id or a provider/publisher name; "" for others.
std::string vendor_of(std::string_view text);
// The publisher a vendor signs its packages with.
std::string vendor_publisher(std::string_view vendor);

// Milliseconds to wait per percent of a download (drivers.json "paceMs").
int pace_ms();

// The long actions; each prints its lines and returns the exit code.
int download(const EngineCall& call);
int prepare(const EngineCall& call);
int install(const EngineCall& call);
int clean(const EngineCall& call);
int export_drivers(const EngineCall& call);

// Installs the prepared package in `dir`; false after a FAIL line.
bool install_prepared(std::string_view dir, bool clean_install, bool msi, const Say& say);

// The clean-up's options, as Clean receives them and as a scheduled resume keeps them.
struct CleanOptions {
  std::string vendor;
  bool dry_run = false;
  bool block_wu = false;
  bool remove_broadcast = false;
  bool keep_physx = false;
  bool shader_cache = false;
};
// Removes (or, dry, lists) the vendor's packages, applications and caches, one ITEM each.
void clean_now(const CleanOptions& options, const Say& say);

}  // namespace winsim::gpu

namespace winsim {
// The restart a recorded shutdown.exe /r stands for, as tests call it: runs a scheduled driver
// clean-up (then its ThenInstall package) and clears the pending restart. Never routed from the
// product.
void perform_recorded_restart();
}  // namespace winsim
