/*
 * Acts as a driver setup program whose course is set by a JSON document. A run records its start,
 * waits while it is held, sleeps for the set time, and ends with the set exit code. The same
 * document receives the results, so a test can watch and steer a run from outside.
 */
#include "machine/pawnio_driver.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/json.h"
#include "platform/winsim/machine_document.h"

namespace winsim {
namespace {

using quorvant::Json;
namespace platform = quorvant::platform;

constexpr char DOCUMENT[] = "pawnio.json";

Json initial() { return Json::object(); }

// Only a JSON true counts; 1 or "true" does not.
bool flag(const Json& doc, const char* key) {
  if (!doc.is_object()) return false;
  auto it = doc.find(key);
  return it != doc.end() && *it == true;
}

std::int64_t now_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int run_pawnio_setup(const Invocation& call) {
  const char* window = std::getenv("QUORVANT_SHOW_WINDOW");
  // Built before any waiting, so "at" is the time of the start, not of the end.
  Json start = {{"commandLine", call.command_line}, {"window", window && std::string_view(window) == "1"}, {"at", now_us()}};
  (void)platform::update_machine_document(DOCUMENT, initial, [&](Json& doc) {
    if (!doc.is_object()) doc = Json::object();
    if (!doc["setupStarts"].is_array()) doc["setupStarts"] = Json::array();
    doc["setupStarts"].push_back(start);
  });
  Json doc = platform::read_machine_document(DOCUMENT, initial);
  // Read again every 10 ms until the hold is lifted. The last reading also supplies the run time
  // and exit code, so both may still be set during the hold.
  for (; flag(doc, "setupHold"); doc = platform::read_machine_document(DOCUMENT, initial))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!doc.is_object()) doc = Json::object();
  if (auto ms = doc.find("setupRunMs"); ms != doc.end() && ms->is_number_unsigned())
    std::this_thread::sleep_for(std::chrono::milliseconds(ms->get<std::uint32_t>()));
  // The 64 bits take either spelling of a code: 2147942405 and -2147024891 give the same int
  // below.
  std::int64_t wanted = 0;
  if (auto code = doc.find("setupExitCode"); code != doc.end() && code->is_number_integer()) wanted = code->get<std::int64_t>();
  // Windows exit codes are 32 bits; 0x80000000 and above read back as negative numbers.
  int code = static_cast<int>(static_cast<std::uint32_t>(wanted));
  // Other codes leave "installed" as it was. Without "setupExitCode" the code is 0, so a plain run
  // ends installed.
  if (code == 0 || code == 3010)
    (void)platform::update_machine_document(DOCUMENT, initial, [](Json& d) { d["installed"] = true; });
  return code;
}

}  // namespace winsim
