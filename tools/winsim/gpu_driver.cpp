// The contract stand-in of Gpu-Driver.ps1, against a driver world in the machine root: the
// display class key and Uninstall keys of the registry, drivers.json (the driver store, the
// catalogue the Latest action answers from) and the state (a resume task in the task store,
// the Windows Update driver block as a policy value, a safe-mode boot).
#include <string>

#include "core/json.h"
#include "core/text.h"
#include "gpu_driver.h"
#include "machine/scheduled_tasks.h"
#include "platform/registry.h"
#include "platform/winsim/machine_document.h"

namespace winsim::gpu {

using quorvant::Json;
namespace platform = quorvant::platform;

// The first vendor that matches wins, on lower-cased text: "PCI\VEN_10DE&DEV_2684" gives "nvidia"
// and "Advanced Micro Devices, Inc." gives "amd". The bare word "amd" counts only at the start of
// the text, so that it is not picked out of the middle of another word.
std::string vendor_of(std::string_view text) {
  std::string id = quorvant::core::ascii_lower(text);
  if (id.find("ven_10de") != std::string::npos || id.find("nvidia") != std::string::npos) return "nvidia";
  if (id.find("ven_1002") != std::string::npos || id.find("advanced micro") != std::string::npos ||
      id.starts_with("amd"))
    return "amd";
  if (id.find("ven_8086") != std::string::npos || id.find("intel") != std::string::npos) return "intel";
  return "";
}

// Takes the ids vendor_of returns, compared exactly, so "NVIDIA" is not recognised here.
// signature_problem compares a manifest's publisher with this text character for character.
std::string vendor_publisher(std::string_view vendor) {
  if (vendor == "nvidia") return "NVIDIA Corporation";
  if (vendor == "amd") return "Advanced Micro Devices, Inc.";
  if (vendor == "intel") return "Intel Corporation";
  return "";
}

// The fresh machine's value applies when drivers.json sets none, so waits are switched off by
// writing paceMs 0, not by leaving the key out.
int pace_ms() { return world().value("paceMs", 0); }

namespace {

// A subkey that does not open or has no DriverDesc is not counted as an adapter; other missing
// values become "". Without the class key the list is empty, which is not an error.
Json adapters() {
  Json out = Json::array();
  auto cls = platform::reg_open(platform::RegRoot::local_machine, DISPLAY_CLASS);
  if (!cls) return out;
  for (const auto& sub : cls->subkeys().value_or(std::vector<std::string>{})) {
    auto key = platform::reg_open(platform::RegRoot::local_machine, std::string(DISPLAY_CLASS) + "\\" + sub);
    if (!key || !key->text("DriverDesc")) continue;
    // The vendor comes from the device id, not from ProviderName: a clean-up rewrites ProviderName
    // to "Microsoft" but leaves the id, so a cleaned adapter still belongs to its vendor.
    std::string device = key->text("MatchingDeviceId").value_or("");
    out.push_back({{"name", *key->text("DriverDesc")}, {"vendor", vendor_of(device)}, {"deviceId", device},
                   {"version", key->text("DriverVersion").value_or("")}, {"date", key->text("DriverDate").value_or("")},
                   {"provider", key->text("ProviderName").value_or("")}});
  }
  return out;
}

}  // namespace

// drivers.json: {"store": [...], "catalogue": [...], "safeModeBoot": bool, "resume": ...,
// "restartNeeded": bool, "paceMs": n}. A fresh machine has the packages of its two adapters and
// one newer driver per vendor and branch, paced so that the page shows a download live.
Json default_world() {
  auto pkg = [](std::string published, std::string inf, std::string provider, std::string version, std::string date,
                std::string publisher) {
    return Json{{"published", published}, {"inf", inf},   {"provider", provider}, {"class", "Display"},
                {"version", version},     {"date", date}, {"publisher", publisher}};
  };
  // `match` is the text latest() looks for in the GPU's name. The url is built from vendor and
  // version and is the key by which fetch() finds the entry again, so two entries need to differ
  // in one of these.
  auto driver = [](std::string vendor, std::string branch, std::string match, std::string name, std::string version,
                   std::string date, std::string publisher) {
    return Json{{"vendor", vendor},   {"branch", branch},   {"match", match},
                {"name", name},       {"version", version}, {"date", date},
                {"url", "https://download.example.invalid/" + vendor + "/" + version + ".exe"},
                {"sizeMb", 680},      {"sha256", ""},       {"publisher", publisher},
                {"components", Json::array({Json{{"id", "display"}, {"name", "Display driver"}, {"required", true}},
                                            Json{{"id", "hdmi"}, {"name", "HD Audio"}, {"required", false}},
                                            Json{{"id", "physx"}, {"name", "PhysX"}, {"required", false}}})},
                {"notes", ""}};
  };
  // The catalogue has no AMD entry, so Latest for "amd" fails on a fresh machine. The highest
  // package number is 12, so the next installed package becomes oem13.inf.
  return Json{{"store", Json::array({pkg("oem12.inf", "nv_dispi.inf", "NVIDIA", "31.0.15.5222", "2024-03-14", "NVIDIA Corporation"),
                                     pkg("oem7.inf", "iigd_dch.inf", "Intel Corporation", "31.0.101.4502", "2023-06-20",
                                         "Intel Corporation")})},
              {"catalogue", Json::array({driver("nvidia", "grd", "GeForce", "NVIDIA Game Ready Driver", "32.0.15.6636", "2024-12-05", "NVIDIA Corporation"),
                                         driver("nvidia", "studio", "GeForce", "NVIDIA Studio Driver", "32.0.15.6614", "2024-11-19", "NVIDIA Corporation"),
                                         driver("intel", "", "Intel", "Intel Graphics Driver", "32.0.101.6314", "2024-11-21", "Intel Corporation")})},
              {"safeModeBoot", false},
              {"paceMs", 15}};
}

// The machine's world; keys it does not set take the fresh machine's.
Json world() {
  // The merge covers top-level keys only: a "store" with one package in drivers.json replaces both
  // fresh packages and does not add to them. The document is read again on each call, so code that
  // needs one consistent view keeps the returned copy.
  Json w = default_world();
  Json doc = platform::read_machine_document("drivers.json", [] { return Json::object(); });
  if (doc.is_object())
    for (const auto& [key, value] : doc.items()) w[key] = value;
  return w;
}

void update_world(const std::function<void(Json&)>& change) {
  (void)platform::update_machine_document("drivers.json", [] { return Json::object(); }, [&change](Json& doc) {
    // Merged from the document handed in, not through world(), so that `change` works on the very
    // content being replaced. The whole merged world is written back, so after the first change
    // drivers.json holds the defaults too.
    Json w = default_world();
    if (doc.is_object())
      for (const auto& [key, value] : doc.items()) w[key] = value;
    change(w);
    doc = std::move(w);
  });
}

namespace {

// An application is listed when vendor_of recognises its publisher; a missing publisher reads as
// "" and drops out. An entry without DisplayName goes by its subkey name.
Json vendor_apps() {
  Json out = Json::array();
  auto root = platform::reg_open(platform::RegRoot::local_machine, UNINSTALL);
  if (!root) return out;
  for (const auto& sub : root->subkeys().value_or(std::vector<std::string>{})) {
    auto key = platform::reg_open(platform::RegRoot::local_machine, std::string(UNINSTALL) + "\\" + sub);
    if (!key) continue;
    std::string publisher = key->text("Publisher").value_or("");
    if (vendor_of(publisher).empty()) continue;
    out.push_back({{"name", key->text("DisplayName").value_or(sub)}, {"version", key->text("DisplayVersion").value_or("")},
                   {"publisher", publisher}, {"vendor", vendor_of(publisher)}});
  }
  return out;
}

Json machine_state() {
  auto policy = platform::reg_open(platform::RegRoot::local_machine, WU_POLICY);
  bool blocked = false;
  // Only a DWORD of exactly 1 counts as a block; an absent key, an absent value or a 0 all read as
  // not blocked.
  if (policy)
    if (auto block = policy->value(WU_BLOCK)) blocked = *block == platform::reg_dword(1);
  Json resume = nullptr;
  // The task decides whether a clean-up is scheduled: a resume record left in drivers.json without
  // its task is reported as null.
  if (find_scheduled_task(RESUME_TASK)) resume = world().value("resume", Json(nullptr));
  Json shutdown = platform::read_machine_document("shutdown.json", [] { return Json{{"pending", nullptr}}; });
  // Either source is enough: a restart recorded in shutdown.json, or restartNeeded set by an
  // install or a clean-up. perform_recorded_restart clears both.
  bool pending = !shutdown.value("pending", Json(nullptr)).is_null() || world().value("restartNeeded", false);
  return Json{{"pendingRestart", pending},
              {"safeMode", world().value("safeModeBoot", false)},
              {"resume", resume},
              {"updateBlock", blocked}};
}

// Everything goes out as one INFO line, and the exit code is 0 even when no adapter is found.
// "packages" is the whole store, whatever the class of its entries.
int detect(const EngineCall& call) {
  Json info{{"adapters", adapters()}, {"packages", world()["store"]}, {"apps", vendor_apps()}, {"state", machine_state()}};
  call.streams.line("INFO " + info.dump());
  return 0;
}

int latest(const EngineCall& call) {
  std::string vendor = call.text("Vendor"), branch = call.text("Branch"), gpu = call.text("Gpu");
  if (vendor.empty()) {
    call.streams.line("FAIL Не указан производитель видеокарты");
    return 1;
  }
  // A branch given for another vendor is dropped with a warning and does not fail the call:
  // "intel" with "studio" still finds the Intel entry. For NVIDIA an empty branch means "grd".
  if (!branch.empty() && vendor != "nvidia") {
    call.streams.line("WARN Ветка " + branch + " есть только у драйверов NVIDIA; она не учитывается");
    branch.clear();
  }
  if (vendor == "nvidia" && branch.empty()) branch = "grd";
  // Held in a local because `d` refers into the document for the whole loop.
  const Json w = world();
  for (const auto& d : w["catalogue"]) {
    // The first matching entry is the answer, so the catalogue's order decides between several.
    // The branch is compared for NVIDIA alone.
    if (d["vendor"] != vendor || (vendor == "nvidia" && d["branch"] != branch)) continue;
    // A GPU the entry does not name only causes a warning, and the driver is still offered:
    // "NVIDIA RTX A2000" lacks "GeForce", so WARN is followed by INFO. The comparison is
    // case-sensitive.
    if (!gpu.empty() && gpu.find(d["match"].get<std::string>()) == std::string::npos) {
      call.streams.line("WARN Драйвер " + d["version"].get<std::string>() + " не заявлен для " + gpu);
    }
    Json info{{"vendor", vendor}, {"branch", branch}, {"name", d["name"]}, {"version", d["version"]}, {"date", d["date"]},
              {"url", d["url"]}, {"sizeMb", d["sizeMb"]}, {"components", d["components"]}, {"notes", d["notes"]}};
    call.streams.line("INFO " + info.dump());
    return 0;
  }
  call.streams.line("FAIL Для " + vendor + " не найден подходящий драйвер");
  return 1;
}

// Takes back both halves of what Clean schedules, the task and the state in drivers.json. It ends
// with DONE whether or not anything was scheduled.
int abort_resume(const EngineCall& call) {
  delete_scheduled_task(RESUME_TASK);
  update_world([](Json& w) {
    w["resume"] = nullptr;
    w["safeModeBoot"] = false;
  });
  call.streams.line("DONE Продолжение очистки отменено");
  return 0;
}

// Opens the policy key without creating it, so a machine that has no policy stays that way. The
// value is deleted rather than set to 0; machine_state reads both as not blocked.
int unblock(const EngineCall& call) {
  if (auto policy = platform::reg_open(platform::RegRoot::local_machine, WU_POLICY, platform::RegAccess::read_write))
    (void)policy->delete_value(WU_BLOCK);
  call.streams.line("DONE Windows Update снова может ставить драйверы");
  return 0;
}

}  // namespace
}  // namespace winsim::gpu

namespace winsim {

// Routes the action by name, ignoring ASCII case. An empty or unknown name falls through to the
// FAIL line and exit code 1.
int gpu_driver_stand_in(const EngineCall& call) {
  using namespace gpu;
  using quorvant::core::iequals_ascii;
  std::string action = call.text("Action");
  if (iequals_ascii(action, "Detect")) return detect(call);
  if (iequals_ascii(action, "Latest")) return latest(call);
  if (iequals_ascii(action, "Download")) return download(call);
  if (iequals_ascii(action, "Prepare")) return prepare(call);
  if (iequals_ascii(action, "Install")) return install(call);
  if (iequals_ascii(action, "Clean")) return clean(call);
  if (iequals_ascii(action, "Abort")) return abort_resume(call);
  if (iequals_ascii(action, "Unblock")) return unblock(call);
  if (iequals_ascii(action, "Export")) return export_drivers(call);
  call.streams.line("FAIL Действие " + action + " запускает только сам модуль");
  return 1;
}

}  // namespace winsim
