/*
 * Reads the JSON script into a Scenario and turns its processes into a timed sequence of CSV rows.
 * load_scenario checks each process as it reads it, and FrameClock relies on those checks when it
 * indexes and cycles the frame times. The clock hands out the earliest due frame over all
 * processes, and frame_row formats it for the same header kind that header_line was given. Errors
 * inside the reading helpers are exceptions, which load_scenario turns into one error text.
 */
#include "scenario.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <fstream>
#include <sstream>

#include "core/hex.h"
#include "core/json.h"

namespace presentmon {
namespace {

// The column order here must agree with the values frame_row writes: 19 columns for V2 and 14 for
// V1.
const char* const V2 =
    "Application,ProcessID,SwapChainAddress,PresentRuntime,SyncInterval,PresentFlags,AllowsTearing,PresentMode,"
    "FrameType,CPUStartTime,FrameTime,CPUBusy,CPUWait,GPULatency,GPUTime,GPUBusy,GPUWait,DisplayLatency,DisplayedTime";
const char* const V1 =
    "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,AllowsTearing,PresentMode,"
    "TimeInSeconds,MsBetweenPresents,MsBetweenDisplayChange,MsInPresentAPI,MsUntilRenderComplete,MsUntilDisplayed";

// An absent key gives an empty list, while an element that is not a string throws into
// load_scenario's handler.
std::vector<std::string> lines_of(const Json& script, const char* key) {
  std::vector<std::string> out;
  if (script.contains(key))
    for (const Json& line : script.at(key)) out.push_back(line.get<std::string>());
  return out;
}

// "pid" and "frameMs" are required, since at() throws without them; the other keys have defaults.
Process read_process(const Json& p, const Json& app_bytes) {
  Process out;
  out.pid = p.at("pid").get<std::uint32_t>();
  out.app = p.value("app", std::string("game.exe"));
  std::string key = std::to_string(out.pid);
  // JSON keys are strings, so the process is looked up by its decimal pid. Bytes found here
  // replace whatever "app" gave.
  if (app_bytes.is_object() && app_bytes.contains(key)) {
    auto bytes = quorvant::core::from_hex(app_bytes.at(key).get<std::string>());
    if (!bytes) throw std::runtime_error("appBytes is not hexadecimal");
    out.app = *bytes;
  }
  const Json& ms = p.at("frameMs");
  if (ms.is_array()) {
    for (const Json& v : ms) out.frame_ms.push_back(v.get<double>());
  } else {
    out.frame_ms.push_back(ms.get<double>());
  }
  // FrameClock reads frame_ms[0] and takes a remainder by the list's size, so an empty list must
  // not get past this point.
  if (out.frame_ms.empty()) throw std::runtime_error("frameMs is empty");
  // A frame time of zero would leave the process due at the same moment for ever and starve the
  // others. Writing the test as !(v > 0) turns away NaN as well.
  for (double v : out.frame_ms)
    if (!(v > 0)) throw std::runtime_error("frameMs must be positive");
  out.start_ms = p.value("startMs", 0.0);
  if (p.contains("stopMs")) out.stop_ms = p.at("stopMs").get<double>();
  return out;
}

std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

}  // namespace

std::optional<Scenario> load_scenario(const std::filesystem::path& machine_root, std::string& error) {
  std::ifstream in(machine_root / "presentmon.json", std::ios::binary);
  // The error text stays untouched here, which tells the caller that there simply is no script.
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  try {
    auto parsed = quorvant::core::parse_json_strict(text.str(), "", {quorvant::core::DuplicateKeys::keep_last});
    if (!parsed) throw std::runtime_error(parsed.error());
    Json script = std::move(*parsed);
    Scenario s;
    s.stderr_lines = lines_of(script, "stderr");
    s.banner = lines_of(script, "banner");
    s.header = script.value("header", std::string("v2"));
    s.junk = lines_of(script, "junk");
    Json app_bytes = script.value("appBytes", Json::object());
    for (const Json& p : script.value("processes", Json::array())) s.processes.push_back(read_process(p, app_bytes));
    s.crlf = script.value("crlf", false);
    s.blank_lines = script.value("blankLines", false);
    if (script.contains("exitAfterRows")) s.exit_after_rows = script.at("exitAfterRows").get<std::uint64_t>();
    s.exit_code = script.value("exitCode", 0);
    s.time_scale = script.value("timeScale", 1.0);
    return s;
  } catch (const std::exception& e) {
    error = std::string("presentmon.json: ") + e.what();
    return std::nullopt;
  }
}

std::string header_line(const std::string& kind) {
  std::string v2 = V2;
  if (kind == "v1") return V1;
  if (kind == "none") return "";
  if (kind == "lower") {
    for (char& c : v2) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v2;
  }
  // The counts passed to replace are the lengths of the searched texts: 9 for "ProcessID", and 10
  // for ",FrameTime", whose comma goes with the column.
  if (kind == "spaced") return v2.replace(v2.find("ProcessID"), 9, "Process ID");
  if (kind == "noFrameTime") return v2.replace(v2.find(",FrameTime"), 10, "");
  // "v2" and any kind not named above end here with the unchanged V2 line.
  return v2;
}

// A process's first frame falls due one frame time after its start: startMs 100 with a first time
// of 16 gives 116. The clock keeps a reference to the vector, which therefore has to outlive it
// and keep its size.
FrameClock::FrameClock(const std::vector<Process>& processes)
    : processes_(processes), due_(processes.size()), count_(processes.size(), 0) {
  for (std::size_t i = 0; i < processes.size(); ++i) due_[i] = processes[i].start_ms + processes[i].frame_ms[0];
}

std::optional<Frame> FrameClock::next() {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < processes_.size(); ++i) {
    const Process& p = processes_[i];
    // The stop time is exclusive: a frame due exactly then is not given. As the due time of a
    // skipped process no longer moves, it stays stopped.
    if (p.stop_ms && due_[i] >= *p.stop_ms) continue;
    // The strict comparison leaves a tie with the lower index.
    if (!best || due_[i] < due_[*best]) best = i;
  }
  if (!best) return std::nullopt;
  std::size_t i = *best;
  const Process& p = processes_[i];
  // With times 10 and 20 from 0, the frames come at 10, 30 and 40 with lengths 10, 20 and 10. The
  // length is read before the count goes up; the next due time uses the count after it.
  Frame frame{due_[i], i, p.frame_ms[count_[i] % p.frame_ms.size()]};
  ++count_[i];
  due_[i] += p.frame_ms[count_[i] % p.frame_ms.size()];
  return frame;
}

// "lower", "spaced" and "none" share the full v2 row, because only "v1" and "noFrameTime" change
// the columns.
std::string frame_row(const std::string& header, const std::string& app, std::uint32_t pid, const Frame& frame) {
  std::string row = app + "," + std::to_string(pid) + ",0x000001F2A3B4C5D0,";
  if (header == "v1")
    return row + "DXGI,1,0,0,Hardware: Independent Flip," + fixed(frame.at_ms / 1000, 6) + "," + fixed(frame.ms, 4) +
           "," + fixed(frame.ms, 4) + ",0.1000,2.0000,3.0000";
  // The due time is the frame's end, so its start lies one frame length earlier: a frame of 20 due
  // at 30 starts at 10.0000.
  std::string cpu_start = fixed(frame.at_ms - frame.ms, 4);
  if (header == "noFrameTime")
    return row + "DXGI,1,0,0,Hardware: Independent Flip,Application," + cpu_start + "," + fixed(frame.ms, 4) +
           ",0.0000,1.0000,2.0000,2.0000,0.0000,3.0000," + fixed(frame.ms, 4);
  return row + "DXGI,1,0,0,Hardware: Independent Flip,Application," + cpu_start + "," + fixed(frame.ms, 4) + "," +
         fixed(frame.ms, 4) + ",0.0000,1.0000,2.0000,2.0000,0.0000,3.0000," + fixed(frame.ms, 4);
}

}  // namespace presentmon
