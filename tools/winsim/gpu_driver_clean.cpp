// Gpu-Driver.ps1's stand-in: Clean (now, or scheduled across a safe-mode restart), Export, and
// the restart that runs a scheduled clean-up.
#include "core/text.h"
#include "gpu_driver.h"
#include "machine/scheduled_tasks.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/winsim/machine_document.h"

namespace winsim::gpu {
namespace {

using quorvant::Json;
namespace platform = quorvant::platform;

// One thing to remove: removals() fills it, apply() acts on it and clean_now() prints it. `kind`
// selects the branch in apply().
struct Removal {
  std::string kind;  // "package", "app", "cache", "policy"
  std::string name;
  std::string detail;
  std::string key;  // the Uninstall subkey of an app
};

// Folds ASCII letters only; an empty word is found in any text.
bool contains_ci(std::string_view text, std::string_view word) {
  return quorvant::core::ascii_lower(text).find(quorvant::core::ascii_lower(word)) != std::string::npos;
}

// Only reads, so a dry run lists exactly what a real run with the same options and machine state
// would remove. The order is packages, applications, cache, policy, and the ITEM lines follow it.
std::vector<Removal> removals(const CleanOptions& o) {
  std::vector<Removal> out;
  const Json w = world();
  for (const auto& p : w["store"])
    if (p.value("class", "") == "Display" && vendor_of(p.value("provider", "")) == o.vendor)
      out.push_back({"package", p.value("published", ""), p.value("inf", "") + " " + p.value("version", ""), ""});
  auto root = platform::reg_open(platform::RegRoot::local_machine, UNINSTALL);
  for (const auto& sub : root ? root->subkeys().value_or(std::vector<std::string>{}) : std::vector<std::string>{}) {
    auto key = platform::reg_open(platform::RegRoot::local_machine, std::string(UNINSTALL) + "\\" + sub);
    if (!key || vendor_of(key->text("Publisher").value_or("")) != o.vendor) continue;
    std::string name = key->text("DisplayName").value_or(sub);
    // The two switches work in opposite directions: PhysX goes unless it is kept, Broadcast stays
    // unless its removal is asked for. With neither switch set, "NVIDIA PhysX" is listed and
    // "NVIDIA Broadcast" is not.
    if ((o.keep_physx && contains_ci(name, "PhysX")) || (!o.remove_broadcast && contains_ci(name, "Broadcast"))) continue;
    out.push_back({"app", name, key->text("DisplayVersion").value_or(""), sub});
  }
  if (o.shader_cache) out.push_back({"cache", "Кэш шейдеров", o.vendor, ""});
  if (o.block_wu) out.push_back({"policy", "Windows Update не ставит драйверы", std::string(WU_BLOCK), ""});
  return out;
}

// Expects an entry removals() made from the same options, since the package and cache branches
// also use o.vendor.
void apply(const Removal& r, const CleanOptions& o) {
  if (r.kind == "package") {
    update_world([&r](Json& w) {
      Json kept = Json::array();
      for (const auto& p : w["store"])
        if (p.value("published", "") != r.name) kept.push_back(p);
      w["store"] = std::move(kept);
    });
    // Without the package the vendor's adapters fall back to a Microsoft provider and an empty
    // version. DriverDesc and MatchingDeviceId stay, so Detect still lists the adapter and a later
    // install can find it. This repeats for each package with the same result.
    auto cls = platform::reg_open(platform::RegRoot::local_machine, DISPLAY_CLASS);
    for (const auto& sub : cls ? cls->subkeys().value_or(std::vector<std::string>{}) : std::vector<std::string>{}) {
      auto key = platform::reg_open(platform::RegRoot::local_machine, std::string(DISPLAY_CLASS) + "\\" + sub,
                                    platform::RegAccess::read_write);
      if (!key || vendor_of(key->text("MatchingDeviceId").value_or("")) != o.vendor) continue;
      (void)key->set_value("DriverVersion", platform::reg_sz(""));
      (void)key->set_value("ProviderName", platform::reg_sz("Microsoft"));
    }
  } else if (r.kind == "app") {
    (void)platform::reg_delete_tree(platform::RegRoot::local_machine, std::string(UNINSTALL) + "\\" + r.key);
  } else if (r.kind == "policy") {
    // Created if need be, since the policy key may not exist before the first block.
    if (auto key = platform::reg_create(platform::RegRoot::local_machine, WU_POLICY))
      (void)key->set_value(WU_BLOCK, platform::reg_dword(1));
  } else {
    // Clearing a cache is only recorded: the vendor is appended to clearedCaches, and the first
    // append creates the array.
    update_world([&o](Json& w) { w["clearedCaches"].push_back(o.vendor); });
  }
}

int fail(const EngineCall& call, const std::string& text) {
  call.streams.line("FAIL " + text);
  return 1;
}

}  // namespace

// The full list is made before the first removal, so deleting Uninstall subkeys cannot disturb
// their enumeration.
void clean_now(const CleanOptions& o, const Say& say) {
  for (const auto& r : removals(o)) {
    if (!o.dry_run) apply(r, o);
    Json item{{"phase", o.dry_run ? "plan" : "clean"}, {"kind", r.kind}, {"name", r.name},
              {"detail", o.dry_run ? "будет удалено: " + r.detail : r.detail}, {"ok", true}};
    say("ITEM " + item.dump());
  }
}

int clean(const EngineCall& call) {
  Say say = [&call](const std::string& line) { call.streams.line(line); };
  // Filled by position, so the order here must follow the fields of CleanOptions; swapping two
  // switches would still compile.
  CleanOptions o{call.text("Vendor"),          call.is_set("DryRun"),    call.is_set("BlockWU"),
                 call.is_set("RemoveBroadcast"), call.is_set("KeepPhysX"), call.is_set("ShaderCache")};
  // The vendor must not be empty beyond this point: vendor_of gives "" for an unrecognised
  // publisher, so an empty vendor would match unrelated applications in removals().
  if (o.vendor.empty()) return fail(call, "Не указан производитель видеокарты");
  std::string then_install = call.text("ThenInstall");
  // Nothing is removed in this branch; the options are stored for perform_recorded_restart. A dry
  // run skips the scheduling and lists the items at once.
  if (call.is_set("SafeMode") && !o.dry_run) {
    say("STEP 1/2 Планирование очистки в безопасном режиме");
    // The task and the resume record belong together, because the restart runs the clean-up only
    // when it finds both.
    put_scheduled_task({.path = std::string(RESUME_TASK), .enabled = true, .actions = {}});
    update_world([&](Json& w) {
      w["resume"] = {{"vendor", o.vendor},         {"thenInstall", then_install},    {"blockWu", o.block_wu},
                     {"removeBroadcast", o.remove_broadcast}, {"keepPhysx", o.keep_physx}, {"shaderCache", o.shader_cache}};
      w["safeModeBoot"] = true;
    });
    say("STEP 2/2 Перезагрузка в безопасный режим");
    say("REBOOT");
    say("DONE Очистка продолжится после перезагрузки");
    return 0;
  }
  say(o.dry_run ? "STEP 1/2 Что будет удалено" : "STEP 1/2 Удаление драйверов " + o.vendor);
  if (call.is_set("SafeMode")) say("WARN Пробный запуск: безопасный режим не планируется");
  clean_now(o, say);
  say("STEP 2/2 Завершение");
  // install_prepared prints its own closing DONE or FAIL line, which is why the DONE further down
  // is left out after an install.
  if (!o.dry_run && !then_install.empty() && !install_prepared(then_install, true, false, say)) return 1;
  // Reboot counts only when no package follows; with ThenInstall the package's manifest decides
  // about the restart.
  if (!o.dry_run && then_install.empty() && call.is_set("Reboot")) {
    update_world([](Json& w) { w["restartNeeded"] = true; });
    say("REBOOT");
  }
  if (then_install.empty() || o.dry_run) say(o.dry_run ? "DONE Пробный запуск: ничего не изменено" : "DONE Очистка завершена");
  return 0;
}

// Writes one folder per package, stops at the first file that cannot be written and leaves the
// folders made so far.
int export_drivers(const EngineCall& call) {
  std::string out = call.text("Out");
  if (out.empty()) return fail(call, "Не указана папка для экспорта");
  if (auto made = platform::create_directories(out); !made) return fail(call, made.error());
  call.streams.line("STEP 1/2 Сбор пакетов драйверов");
  bool skip_gpu = call.is_set("SkipGpu");
  int exported = 0, skipped = 0;
  call.streams.line("STEP 2/2 Копирование");
  const Json w = world();
  for (const auto& p : w["store"]) {
    // On the fresh store both packages are of class Display, so SkipGpu gives exported 0 and
    // skipped 2, with a warning and still exit code 0.
    if (skip_gpu && p.value("class", "") == "Display") {
      ++skipped;
      continue;
    }
    std::string published = p.value("published", "");
    // The folder is the published name without its extension: "oem12.inf" goes to out\oem12. A
    // name without a dot is used whole.
    std::string folder = out + "\\" + published.substr(0, published.rfind('.'));
    (void)platform::create_directories(folder);
    // The file bears the INF's name but holds the store entry as JSON.
    if (auto wrote = platform::write_file(folder + "\\" + p.value("inf", "driver.inf"), p.dump(2)); !wrote)
      return fail(call, wrote.error());
    ++exported;
  }
  if (exported == 0) call.streams.line("WARN Нечего экспортировать");
  call.streams.line("INFO " + Json{{"exported", exported}, {"skipped", skipped}, {"folder", out}}.dump());
  call.streams.line("DONE " + out);
  return 0;
}

}  // namespace winsim::gpu

namespace winsim {

// Plays the restart from start to end: the scheduled clean-up, the package to install after it,
// then the resetting of the state. Its lines go nowhere, as there is no call to print to.
void perform_recorded_restart() {
  using namespace gpu;
  Json resume = world().value("resume", Json(nullptr));
  // After Abort neither the task nor the record is left, so the restart only clears the state.
  if (find_scheduled_task(RESUME_TASK) && resume.is_object()) {
    Say quiet = [](const std::string&) {};
    // Filled by position like the options in clean(); the literal false is dry_run.
    clean_now({resume.value("vendor", ""), false, resume.value("blockWu", false), resume.value("removeBroadcast", false),
               resume.value("keepPhysx", false), resume.value("shaderCache", false)},
              quiet);
    if (std::string then = resume.value("thenInstall", ""); !then.empty()) install_prepared(then, true, false, quiet);
    delete_scheduled_task(RESUME_TASK);
  }
  // Comes last because installing a package can set restartNeeded again; this same restart is
  // meant to satisfy it too.
  update_world([](Json& w) {
    w["resume"] = nullptr;
    w["safeModeBoot"] = false;
    w["restartNeeded"] = false;
  });
  (void)quorvant::platform::update_machine_document("shutdown.json", [] { return Json::object(); },
                                                    [](Json& doc) { doc["pending"] = nullptr; });
}

}  // namespace winsim
