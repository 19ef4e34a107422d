// The contract stand-in of Get-WindowsIso.ps1, against the ISO service of the machine root
// (iso-service.json): per Windows version the offered languages with file name, size, optional
// SHA-256 (either letter case) and source ("generated" media, or an http address on this machine for
// tests, with "stallMs": how long the server may send nothing, 30 s when missing).
#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "core/hex.h"
#include "core/sha256.h"
#include "core/text.h"
#include "engine_host.h"
#include "loopback_http.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/winsim/machine_document.h"
#include "windows_media.h"

namespace winsim {
namespace {

using quorvant::Json;
namespace platform = quorvant::platform;

// Builds the whole media just to state its true size and hash. fetch builds it again from the same
// version and language, so both must come out byte for byte equal or download rejects the result.
Json offer(std::string_view version, std::string lang) {
  std::string media = write_media(default_media(version, lang));
  return Json{{"lang", lang},
              {"file", "Win" + std::string(version) + "_" + lang + "_x64.iso"},
              {"size", media.size()},
              {"sha256", quorvant::core::sha256_hex(media)},
              {"source", "generated"}};
}

// {"paceMs": n, "versions": {"10": [offer...], "11": [...]}}; a fresh machine offers generated
// media in three languages, paced so that the page shows a download live.
Json service() {
  return platform::read_machine_document("iso-service.json", [] {
    Json versions = Json::object();
    // versions[v] starts as null and becomes an array at the first push_back.
    for (std::string v : {"10", "11"})
      for (std::string lang : {"English", "German", "Russian"}) versions[v].push_back(offer(v, lang));
    return Json{{"paceMs", 60}, {"versions", versions}};
  });
}

// Returns the exit code 1, so a caller can report and leave in one statement.
int fail(const EngineCall& call, const std::string& text) {
  call.streams.line("FAIL " + text);
  return 1;
}

// The set sorts the names and drops repeats. A version the service does not know yields "LANGS []"
// and still succeeds; the fresh machine yields "LANGS ["English","German","Russian"]" for both
// versions.
int list(const EngineCall& call) {
  std::set<std::string> names;
  for (const auto& o : service()["versions"].value(call.text("Version"), Json::array())) names.insert(o.value("lang", ""));
  call.streams.line("LANGS " + Json(std::vector<std::string>(names.begin(), names.end())).dump());
  return 0;
}

// An explicit Out is used as it is; otherwise the offer's file name goes into the Downloads folder
// of the user profile.
std::string target_of(const EngineCall& call, const Json& o) {
  std::string out = call.text("Out");
  if (!out.empty()) return out;
  return platform::get_env("USERPROFILE").value_or("C:\\Users\\User") + "\\Downloads\\" + o.value("file", "windows.iso");
}

// Accepts both kinds of slash: "C:\ISO\a.iso" gives "C:\ISO", and a bare file name gives an empty
// string.
std::string parent_of(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
}

// Streams the offer's bytes, generated or fetched from this machine.
std::expected<void, std::string> fetch(const Json& o, std::string_view version, const HttpHead& head, const HttpPiece& piece) {
  std::string source = o.value("source", "");
  if (source == "generated") {
    std::string media = write_media(default_media(version, o.value("lang", "")));
    head(media.size());
    // substr clips the last piece: 70000 bytes go out as 32768, 32768 and 4464. The first error
    // from piece ends the transfer and becomes the result.
    for (size_t pos = 0; pos < media.size(); pos += 32 * 1024)
      if (auto ok = piece(std::string_view(media).substr(pos, 32 * 1024)); !ok) return ok;
    return {};
  }
  // Any source that is neither generated nor on this machine is refused here, before a request is
  // made.
  if (!is_loopback_http(source)) return std::unexpected("служба загрузки недоступна: " + source);
  return loopback_get(source, head, piece, std::chrono::milliseconds(o.value("stallMs", HTTP_STALL_LIMIT.count())));
}

// Finds the offer, checks the folder, writes the pieces to a ".part" file while hashing them, then
// checks size and hash and renames the file to its target. Progress and the outcome go out as
// lines that start with STEP, PROGRESS, DONE or FAIL.
int download(const EngineCall& call) {
  std::string version = call.text("Version"), lang = call.text("Lang");
  Json s = service();
  // found points into this copy, so it must live until the end of the function.
  const Json offers = s["versions"].value(version, Json::array());
  auto found = std::find_if(offers.begin(), offers.end(), [&](const Json& o) { return o.value("lang", "") == lang; });
  if (found == offers.end()) return fail(call, "Язык " + lang + " для Windows " + version + " не предлагается");
  std::string target = target_of(call, *found);
  if (!platform::is_directory(parent_of(target))) return fail(call, "Папки нет: " + parent_of(target));
  // The part file is emptied first, because the pieces are appended and leftovers of an earlier
  // run would otherwise stay in front of them.
  std::string part = target + ".part";
  (void)platform::write_file(part, "");
  call.streams.line("STEP Запрос ссылки на образ");
  call.streams.line("STEP Скачивание " + found->value("file", ""));
  std::uint64_t total = found->value("size", std::uint64_t{0}), done = 0;
  // -1 equals no percentage, so the first piece always prints a line, even at 0.
  int shown = -1, pace = s.value("paceMs", 0);
  auto last = std::chrono::steady_clock::now();
  quorvant::core::Sha256 digest;
  auto got = fetch(*found, version, [](std::optional<std::uint64_t>) {}, [&](std::string_view piece) -> std::expected<void, std::string> {
    if (auto ok = platform::append_to_file(part, piece); !ok) return ok;
    digest.update(piece);
    done += piece.size();
    // A missing size counts as 0 and must not be divided by. The cap keeps a server that sends too
    // much from showing more than 100.
    int pct = total ? static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total)) : 0;
    // Prints when the percentage changes, or after two seconds without a line, so a slow download
    // still shows life. Megabytes are rounded down: 524288 of 1048576 bytes prints "PROGRESS 50 0
    // 1".
    if (pct != shown || std::chrono::steady_clock::now() - last >= std::chrono::seconds(2)) {
      shown = pct;
      last = std::chrono::steady_clock::now();
      call.streams.line("PROGRESS " + std::to_string(pct) + " " + std::to_string(done >> 20) + " " + std::to_string(total >> 20));
      // The pause follows a printed line only, so pieces within the same percentage are not slowed
      // down.
      if (pace > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace));
    }
    return {};
  });
  if (!got) return fail(call, "Служба отказала: " + got.error());
  // Checked before the hash, so a cut transfer is reported with its byte counts and not as a wrong
  // checksum.
  if (done != total) return fail(call, "Файл скачан не полностью: " + std::to_string(done) + " из " + std::to_string(total) + " байт");
  std::string sha = found->value("sha256", "");
  // An offer without a hash skips this check. The stored hash is lower-cased because it may be
  // written in either case.
  if (!sha.empty() && quorvant::core::to_hex(digest.finish()) != quorvant::core::ascii_lower(sha)) return fail(call, "Контрольная сумма образа не совпала");
  // Renaming comes last, so the target name appears only once size and hash have passed; a failure
  // before this leaves just the part file.
  if (auto moved = platform::rename_path(part, target); !moved) return fail(call, moved.error());
  call.streams.line("DONE " + target);
  return 0;
}

}  // namespace

int windows_iso_stand_in(const EngineCall& call) { return call.is_set("List") ? list(call) : download(call); }

}  // namespace winsim
