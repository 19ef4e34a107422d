/*
 * Keeps one system-wide key combination registered on a background thread and flips the overlay
 * when it is pressed. A restart retires the running thread, parses the new text, publishes a new
 * slot and starts a thread on it, then waits until the registration is settled. The slot is shared
 * by the restarting caller and the thread, and its grab moves from pending to held to released, or
 * straight to released when registration fails. hotkey_mutex guards the grab, the current slot and
 * the thread count, and the condition variable announces changes of the grab.
 */
#include "perf/fps_hotkey.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <vector>

#include "core/text.h"
#include "perf/fps_config.h"
#include "perf/fps_overlay.h"
#include "perf/fps_state.h"
#include "platform/desktop.h"
#include "shell/background.h"
#include "shell/events.h"

namespace quorvant::perf {
namespace {

constexpr int HOTKEY_ID = 1;
// How long a restart waits for the old thread to give its combination back.
constexpr auto RELEASE_WAIT = std::chrono::seconds(1);
// How long it waits for the new one to hold its own (or fail), so that the settings' answer comes
// with the key in force; a busy machine may need more than a second to start a thread.
constexpr auto REGISTER_WAIT = std::chrono::seconds(5);

struct NamedKey {
  std::string_view word;
  std::uint32_t vk;
};
constexpr NamedKey NAMED_KEYS[] = {{"insert", 45}, {"home", 36},      {"end", 35},         {"pageup", 33},
                                   {"pagedown", 34}, {"pause", 19}, {"scrolllock", 145}};

std::optional<std::uint32_t> modifier(std::string_view word) {
  if (word == "alt") return platform::MOD_ALT;
  if (word == "ctrl" || word == "control") return platform::MOD_CONTROL;
  if (word == "shift") return platform::MOD_SHIFT;
  if (word == "win") return platform::MOD_WIN;
  return std::nullopt;
}

// Expects a lower-case word. A lone "f" is the letter key, as the function-key branch needs a
// digit after it.
std::optional<std::uint32_t> key(std::string_view word) {
  if (word.size() > 1 && word.front() == 'f') {
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(word.data() + 1, word.data() + word.size(), n);
    // The end check refuses trailing characters as in "f1x". F1 is 0x70, so "f5" gives 0x6F + 5 =
    // 0x74.
    if (ec == std::errc() && end == word.data() + word.size() && n >= 1 && n <= 24) return 0x6F + n;
  }
  if (word.size() == 1) {
    char c = word.front();
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c);
    // Virtual-key codes of letters equal their upper-case ASCII codes.
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 'A');
  }
  for (const NamedKey& named : NAMED_KEYS)
    if (word == named.word) return named.vk;
  return std::nullopt;
}

// The live hotkey thread (hotkey_thread_id): its queue and where its grab stands.
enum class Grab { pending, held, released };
struct HotkeySlot {
  std::shared_ptr<platform::HotkeyQueue> queue;
  Grab grab = Grab::pending;
};

std::mutex restart_mutex;  // one restart at a time; taken before hotkey_mutex
std::mutex hotkey_mutex;
std::condition_variable changed;  // a slot's grab moved on
std::shared_ptr<HotkeySlot> current;
std::size_t live_threads = 0;

// The old combination must be given back first, because Windows refuses to register one that is
// still held. After the time limit the restart goes on regardless.
void retire_current() {
  std::unique_lock lock(hotkey_mutex);
  std::shared_ptr<HotkeySlot> old = std::exchange(current, nullptr);
  if (!old) return;
  old->queue->post_quit();
  changed.wait_for(lock, RELEASE_WAIT, [&] { return old->grab == Grab::released; });
}

void set_grab(HotkeySlot& slot, Grab grab) {
  std::lock_guard lock(hotkey_mutex);
  slot.grab = grab;
  changed.notify_all();
}

void run_slot(const std::shared_ptr<HotkeySlot>& slot, ParsedHotkey hotkey) {
  // Runs without hotkey_mutex, which the callback takes itself.
  overlay_hotkey_thread(*slot->queue, hotkey, [&] { set_grab(*slot, Grab::held); });
  std::lock_guard lock(hotkey_mutex);
  slot->grab = Grab::released;
  // A thread that ends late may find a successor here, and must not clear it.
  if (current == slot) current.reset();
  --live_threads;
  changed.notify_all();
}

}  // namespace

std::optional<ParsedHotkey> parse_hotkey(std::string_view text) {
  ParsedHotkey out{platform::MOD_NOREPEAT, 0};
  bool has_key = false;
  std::size_t from = 0;
  for (;;) {
    std::size_t plus = text.find('+', from);
    // An empty piece, as in "ctrl+" or "ctrl++o", is neither modifier nor key and makes the whole
    // text invalid.
    std::string word = core::ascii_lower(core::trim_unicode(text.substr(from, plus == std::string_view::npos ? plus : plus - from)));
    if (auto mod = modifier(word)) {
      out.modifiers |= *mod;
    } else if (auto vk = key(word)) {
      out.key = *vk;
      has_key = true;
    } else {
      return std::nullopt;
    }
    if (plus == std::string_view::npos) break;
    from = plus + 1;
  }
  if (!has_key) return std::nullopt;
  return out;
}

void overlay_hotkey_thread(platform::HotkeyQueue& queue, ParsedHotkey hotkey, const std::function<void()>& registered) {
  if (!queue.register_hotkey(HOTKEY_ID, hotkey.modifiers, hotkey.key)) return;
  if (registered) registered();
  while (auto id = queue.next_hotkey())
    if (*id == HOTKEY_ID) (void)toggle_overlay_window(!fps_state().overlay_visible.load());
  queue.unregister_hotkey(HOTKEY_ID);
}

void hotkey_thread(const std::string& text) {
  std::lock_guard restart(restart_mutex);
  // Comes before parsing, so an invalid text turns the hotkey off instead of leaving the old one
  // active.
  retire_current();
  auto hotkey = parse_hotkey(text);
  platform::Desktop* app = fps_app();
  if (!hotkey || !app) return;
  std::shared_ptr<platform::HotkeyQueue> queue = app->create_hotkey_queue();
  if (!queue) return;
  auto slot = std::make_shared<HotkeySlot>(HotkeySlot{std::move(queue)});
  {
    std::lock_guard lock(hotkey_mutex);
    current = slot;  // published with its queue, so the next restart can always retire it
    // Counted before the thread exists, so its decrement in run_slot cannot come first and wrap
    // the unsigned count.
    ++live_threads;
  }
  try {
    shell::start_background("fps-hotkey", [slot, h = *hotkey](std::stop_token token) {
      // A stop request posts quit, which ends the wait for the next press.
      std::stop_callback on_stop(token, [slot] { slot->queue->post_quit(); });
      run_slot(slot, h);
    });
  } catch (const std::system_error&) {
    std::lock_guard lock(hotkey_mutex);  // no thread: the hotkey stays off
    current.reset();
    --live_threads;
    return;
  }
  std::unique_lock lock(hotkey_mutex);
  // A failed registration also ends this wait, through the released state.
  changed.wait_for(lock, REGISTER_WAIT, [&] { return slot->grab != Grab::pending; });
}

void emit_fps_config(const FpsConfig& config) { (void)shell::emit_event("fps-config", fps_config_json(config)); }

std::size_t live_hotkey_threads() {
  std::lock_guard lock(hotkey_mutex);
  return live_threads;
}

}  // namespace quorvant::perf
