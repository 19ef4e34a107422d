// The contract stand-in of Build-Image.ps1, on the stand-ins' media format: -Info describes a
// medium; a build checks what the contract lists, prints its eight steps (paced by the machine
// root's "image-builder.json" {"paceMs"}) and writes the customised medium.
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/path_text.h"
#include "core/sha256.h"
#include "core/text.h"
#include "engine_host.h"
#include "platform/drives.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/winsim/machine_document.h"
#include "windows_media.h"

namespace winsim {
namespace {

using quorvant::Json;
namespace platform = quorvant::platform;

// Decimal gigabytes, matching the 20 ГБ in the refusal text.
constexpr std::uint64_t NEEDED_FREE = 20'000'000'000ULL;

// The refusal goes out as a FAIL line on the caller's stream, and the 1 becomes the exit code.
int fail(const EngineCall& call, const std::string& text) {
  call.streams.line("FAIL " + text);
  return 1;
}

// Empty pieces are dropped: "a||b|" gives "a" and "b". A missing separator is clamped to the
// text's end, so the last piece is taken and the next position, one past the end, stops the loop.
std::vector<std::string> split(std::string_view text, char at) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = std::min(text.find(at, pos), text.size());
    if (end > pos) out.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// The medium with its setup files and system image, or the refusal.
std::expected<std::pair<WindowsMedia, Json>, std::string> open_medium(const std::string& iso) {
  auto bytes = platform::read_file(iso);
  if (!bytes) return std::unexpected("Образ не читается: " + bytes.error());
  auto media = read_media(*bytes);
  if (!media) return std::unexpected("Образ не читается: " + media.error());
  Json image = system_image(*media);
  // The object test must come before the lookup by key. Whoever gets a medium from here may rely
  // on "editions" being an array.
  if (!media->files.contains("setup.exe") || !image.is_object() || !image["editions"].is_array())
    return std::unexpected("В образе нет файлов установки Windows: " + iso);
  return std::pair{std::move(*media), image};
}

// Describing a medium needs only the program file and a readable image; elevation and free space
// are checked for builds alone.
int info(const EngineCall& call) {
  std::string exe = call.text("Exe");
  if (!platform::is_regular_file(exe)) return fail(call, "Нет файла программы: " + exe);
  auto medium = open_medium(call.text("Iso"));
  if (!medium) return fail(call, medium.error());
  const Json& image = medium->second;
  call.streams.line("INFO " + Json{{"lang", image.value("lang", "")}, {"editions", image["editions"]}}.dump());
  return 0;
}

// The preset levels of the catalog of the data root the script lies in.
std::vector<std::string> catalog_levels(const std::string& script_path) {
  // Three steps up from the script: for T/a/b/script.ps1 the parents are T/a/b, T/a and then T,
  // where catalog.json is looked for.
  std::string tweaks = platform::host_path(script_path).parent_path().parent_path().parent_path().string();
  auto text = platform::read_file(quorvant::core::join_path(tweaks, "catalog.json"));
  // An unreadable file is turned into a failed parse, so the one test below covers both cases. The
  // list then stays empty, and refusal() turns down every level that is not blank.
  auto doc = text ? quorvant::core::parse_json_strict(*text, "catalog.json") : std::expected<Json, std::string>(std::unexpected(std::string()));
  std::vector<std::string> out;
  if (doc && doc->is_object() && (*doc)["presets"].is_object() && (*doc)["presets"]["levels"].is_array())
    for (const auto& l : (*doc)["presets"]["levels"])
      if (l.is_object() && l["id"].is_string()) out.push_back(l["id"]);
  return out;
}

// The work folder's drive: the drive of TEMP, else the system drive.
std::string work_drive() {
  // A TEMP of "D:\Temp" gives "D:\". A value without a drive letter and colon in front, such as a
  // network path, falls through to SystemDrive and then to "C:".
  std::string temp = platform::get_env("TEMP").value_or("");
  if (temp.size() >= 2 && temp[1] == ':') return temp.substr(0, 2) + "\\";
  return platform::get_env("SystemDrive").value_or("C:") + "\\";
}

// The editions the build keeps, or the refusal naming an edition the medium lacks.
std::expected<Json, std::string> chosen_editions(const EngineCall& call, const Json& image) {
  const Json& all = image["editions"];
  // AllEditions wins over a named Edition, and naming none means keeping all.
  if (call.is_set("AllEditions") || call.text("Edition").empty()) return all;
  Json out = Json::array();
  // The names are separated by "|" and must match exactly, case included. The result follows the
  // order of the request, not that of the medium.
  for (const std::string& name : split(call.text("Edition"), '|')) {
    auto found = std::find_if(all.begin(), all.end(), [&](const Json& e) { return e.value("name", "") == name; });
    if (found == all.end()) return std::unexpected("В образе нет выпуска «" + name + "»");
    out.push_back(*found);
  }
  return out;
}

// Every check before the work begins, in the contract's order.
std::optional<std::string> refusal(const EngineCall& call, const std::expected<std::pair<WindowsMedia, Json>, std::string>& medium) {
  // The first failed check decides the message. The medium arrives already opened but possibly
  // failed, so that its error can be reported in its proper place, after elevation and disk space.
  if (!platform::process_elevated()) return "Нужны права администратора: запустите программу от имени администратора";
  auto space = platform::disk_free_space(work_drive());
  if (!space || space->free_to_caller < NEEDED_FREE) return "Нужно не меньше 20 ГБ свободного места на диске " + work_drive().substr(0, 2);
  // The checks on editions and version further down dereference the medium, so they depend on this
  // return.
  if (!medium) return medium.error();
  if (!platform::is_regular_file(call.text("Exe"))) return "Нет файла программы: " + call.text("Exe");
  // Only success matters here; build_steps works out the same selection again when it needs the
  // list.
  if (auto editions = chosen_editions(call, medium->second); !editions) return editions.error();
  std::string level = call.text("Level");
  auto levels = catalog_levels(call.script_path);
  // An empty level is accepted and means that none was asked for.
  if (!level.empty() && std::find(levels.begin(), levels.end(), level) == levels.end()) return "Неизвестный уровень твиков: " + level;
  if (std::string file = call.text("ProfileFile"); !file.empty()) {
    // The profile is parsed only to prove that it is JSON; the build later stores the file's text
    // as it stands, not the parsed form.
    auto text = platform::read_file(file);
    if (!text) return "Файл профиля не читается: " + text.error();
    if (auto doc = quorvant::core::parse_json_strict(*text, ""); !doc) return "Файл профиля не JSON: " + doc.error();
  }
  if (std::string dir = call.text("Drivers"); !dir.empty() && !platform::is_directory(dir)) return "Папки драйверов нет: " + dir;
  if (call.is_set("OS") && medium->second.value("version", "") != "11") return "QuorvantOS собирается только из образа Windows 11";
  return std::nullopt;
}

// "image-builder.json": {"paceMs": the wait after each step, "stallAtStep": a step after which
// the build never goes on (a hung DISM, for tests)}.
void pace(int step) {
  // The document is read anew at each step, so a change made during a build takes effect. The
  // fallback passed here waits 150 ms, while a document without "paceMs" does not wait. Steps
  // count from 1, so the default of 0 for "stallAtStep" matches none of them.
  Json doc = platform::read_machine_document("image-builder.json", [] { return Json{{"paceMs", 150}}; });
  int ms = doc.value("paceMs", 0);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  while (doc.value("stallAtStep", 0) == step) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The drivers folder's files as "drivers/<relative path>".
std::expected<void, std::string> add_drivers(WindowsMedia& out, const std::string& dir) {
  std::error_code ec;
  std::filesystem::path root = platform::host_path(dir);
  // Errors of the walk go into ec instead of being thrown. They end the loop like a normal finish
  // would, which is why ec is tested once more after it.
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto bytes = platform::read_file(it->path().string());
    if (!bytes) return std::unexpected(bytes.error());
    // The generic form uses forward slashes on every platform: net\a.sys below the folder becomes
    // "drivers/net/a.sys".
    out.files["drivers/" + std::filesystem::relative(it->path(), root).generic_string()] = *bytes;
  }
  if (ec) return std::unexpected(platform::system_error_text(ec.value()));
  return {};
}

// The unattended-setup answers: the account's name and the password's digest, never the password.
Json answers(const EngineCall& call, const std::string& password) {
  // Without a user name the account stays null, and the password is then not used at all.
  Json account = nullptr;
  if (!call.text("User").empty())
    account = Json{{"name", call.text("User")}, {"passwordSha256", quorvant::core::sha256_hex(password)}};
  return Json{{"account", account}, {"skipOobe", call.is_set("SkipOobe")}, {"bypassChecks", call.is_set("BypassChecks")}};
}

// The eight steps; the medium written to -Out.
int build_steps(const EngineCall& call, WindowsMedia media, Json image, const std::string& password) {
  // The wait follows the printed line and comes before the step's own work, so a stall at step 3
  // shows "STEP 3/8" and leaves that step undone.
  auto step = [&](int n, const std::string& text) {
    call.streams.line("STEP " + std::to_string(n) + "/8 " + text);
    pace(n);
  };
  step(1, "Проверка образа");
  call.streams.line("Язык образа: " + image.value("lang", ""));
  step(2, "Распаковка файлов установки");
  // refusal() has already turned away a selection that fails, so the empty array is only a
  // fallback.
  Json editions = chosen_editions(call, image).value_or(Json::array());
  step(3, "Выбор выпусков");
  for (const auto& e : editions) call.streams.line("Выпуск: " + e.value("name", ""));
  step(4, "Применение твиков уровня и профиля");
  std::string profile;
  // An empty text stands for "no profile", and step 7 then adds no profile.json.
  if (std::string file = call.text("ProfileFile"); !file.empty()) profile = platform::read_file(file).value_or("");
  step(5, "Удаление приложений");
  // The list is reported here and recorded as "removedApps" in setup.json; the medium's own files
  // are not touched.
  auto apps = split(call.text("RemoveApps"), ',');
  for (const auto& app : apps) call.streams.line("Удалено: " + app);
  step(6, "Добавление драйверов");
  if (std::string dir = call.text("Drivers"); !dir.empty())
    if (auto added = add_drivers(media, dir); !added) return fail(call, "Драйверы не добавлены: " + added.error());
  step(7, "Файл ответов и программа");
  auto exe = platform::read_file(call.text("Exe"));
  if (!exe) return fail(call, "Программа не скопирована: " + exe.error());
  media.files["quorvant/Quorvant.exe"] = std::move(*exe);
  if (!profile.empty()) media.files["quorvant/profile.json"] = profile;
  media.files["quorvant/setup.json"] = Json{{"level", call.text("Level")}, {"removedApps", apps}, {"os", call.is_set("OS")}}.dump();
  media.files["autounattend.json"] = answers(call, password).dump();
  if (call.is_set("OS")) media.files["quorvant/QuorvantOS.txt"] = "QuorvantOS";
  // The image document keeps its other fields; only the list of editions is narrowed to the chosen
  // ones before it is stored back in the medium.
  image["editions"] = editions;
  media.files[system_image_name(media)] = image.dump();
  step(8, "Запись ISO");
  std::string out = call.text("Out");
  // All changes so far were made in memory. This is the first write to the output, so a step that
  // fails earlier leaves the target file alone.
  if (auto written = platform::write_file_atomic(out, write_media(media)); !written) return fail(call, "ISO не записан: " + written.error());
  call.streams.line("DONE " + out);
  return 0;
}

int build(const EngineCall& call) {
  auto medium = open_medium(call.text("Iso"));
  // A medium that could not be opened is refused here, which makes the dereferences in the last
  // line valid.
  if (auto refused = refusal(call, medium)) return fail(call, *refused);
  if (call.text("Out").empty()) return fail(call, "Не указан файл результата (-Out)");
  return build_steps(call, std::move(medium->first), medium->second, call.text("Password"));
}

}  // namespace

int build_image_stand_in(const EngineCall& call) {
  // The password came through -Password; no tool started from here may inherit it.
  platform::unset_env("QUORVANT_IMAGE_PASSWORD");
  return call.is_set("Info") ? info(call) : build(call);
}

}  // namespace winsim
