/*
 * Owns the single open CSV file, shared by the threads that open, close, query and append to it
 * under one mutex. Opening creates the file and writes its header before publishing it in the
 * shared slot, so a row cannot come before the header. Appending formats a tick into a row and
 * does nothing while the slot is empty.
 */
#include "perf/fps_recording.h"

#include <charconv>
#include <mutex>

#include "core/path_text.h"
#include "perf/fps_state.h"
#include "platform/env.h"
#include "platform/file_handle.h"
#include "platform/fs.h"
#include "platform/local_time.h"

namespace quorvant::perf {
namespace {

struct RecordingFile {
  platform::FileHandle file;
  std::string path;
};

std::mutex recording_mutex;
std::optional<RecordingFile> recording;  // fps_recording

// Names taken within one second get a counter; past this many the opening gives up.
constexpr unsigned MAX_ATTEMPTS = 1000;

// to_chars ignores the locale, so 59.94 with one decimal is "59.9" everywhere. A number too long
// for the buffer gives an empty field, as a missing one does.
template <class T>
std::string fixed(const std::optional<T>& value, int decimals) {
  if (!value) return "";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(*value), std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

template <class T>
std::string integer(const std::optional<T>& value) {
  return value ? std::to_string(*value) : std::string();
}

// Separators, quotes and line feeds become spaces, so the field needs no CSV quoting: "a,b.exe" is
// written as "a b.exe".
std::string app_field(const std::optional<std::string>& app) {
  std::string out = app.value_or("");
  for (char& c : out)
    if (c == ',' || c == '"' || c == '\n') c = ' ';
  return out;
}

// Creates the first free name of this second; nothing when none could be made.
std::optional<RecordingFile> create_recording(const std::string& folder) {
  // Read once, so that all attempts share the same second and differ only in their counter.
  auto now = std::chrono::system_clock::now();
  for (unsigned attempt = 1; attempt <= MAX_ATTEMPTS; ++attempt) {
    std::string path = core::join_path(folder, fps_recording_name(now, attempt));
    auto file = platform::FileHandle::create_new_for_append(path);
    // An outer error ends the search, since another name would not help; an empty inner value
    // means the name is taken and the next counter is tried.
    if (!file) return std::nullopt;
    if (*file) return RecordingFile{std::move(**file), path};
  }
  return std::nullopt;
}

}  // namespace

std::string fps_recording_name(std::chrono::system_clock::time_point at, unsigned attempt) {
  std::string name = platform::format_local_time(at, "fps_%Y-%m-%d_%H-%M-%S");
  if (attempt > 1) name += "_" + std::to_string(attempt);
  return name + ".csv";
}

std::string fps_csv_row(const FpsTick& t, std::string_view time) {
  std::string row(time);
  // The order must match FPS_CSV_HEADER column by column; a new figure has to be added in both
  // places.
  for (const std::string& field :
       {app_field(t.app), fixed(t.fps, 1), fixed(t.low1, 1), fixed(t.low01, 1), fixed(t.frametime, 2),
        fixed(t.cpu_load, 1), fixed(t.cpu_temp, 1), fixed(t.cpu_mhz, 1), integer(t.gpu_load), fixed(t.gpu_temp, 1),
        integer(t.gpu_core_mhz), integer(t.gpu_mem_mhz), integer(t.ram_used_mb), integer(t.vram_used_mb)})
    row += "," + field;
  return row;
}

void open_fps_recording() {
  if (!fps_app()) return;
  std::string folder = core::join_path(platform::documents_dir(), "Quorvant FPS");
  (void)platform::create_directories(folder);
  auto created = create_recording(folder);
  if (!created) return;
  (void)created->file.write("\xEF\xBB\xBF" + std::string(FPS_CSV_HEADER) + "\n");
  std::lock_guard lock(recording_mutex);
  // Replacing the slot's value also releases the file of an earlier recording.
  recording = std::move(*created);
}

void close_fps_recording() {
  // Declared before the lock and so destroyed after it: the file is closed once the mutex is free
  // again, and writers don't wait for that.
  std::optional<RecordingFile> closing;
  std::lock_guard lock(recording_mutex);
  closing.swap(recording);
}

std::optional<std::string> fps_recording_path() {
  std::lock_guard lock(recording_mutex);
  if (!recording) return std::nullopt;
  return recording->path;
}

void write_fps_row(const FpsTick& tick) {
  std::lock_guard lock(recording_mutex);
  if (!recording) return;
  // The time is taken under the lock, so rows are stamped in the order they are appended.
  std::string row = fps_csv_row(tick, platform::format_local_time_millis(std::chrono::system_clock::now()));
  // A row that does not fit (Documents full) is left out whole; the next starts on a line of its own.
  (void)recording->file.append_line(row + "\n");
}

}  // namespace quorvant::perf
