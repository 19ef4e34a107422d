// System-wide hotkeys in RegisterHotKey terms: a queue belongs to the thread that registers on it
// (the thread's message queue, with no window), and another thread can only ask it to quit.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvant::platform {

inline constexpr std::uint32_t MOD_ALT = 0x0001;
inline constexpr std::uint32_t MOD_CONTROL = 0x0002;
inline constexpr std::uint32_t MOD_SHIFT = 0x0004;
inline constexpr std::uint32_t MOD_WIN = 0x0008;
inline constexpr std::uint32_t MOD_NOREPEAT = 0x4000;

class HotkeyQueue {
 public:
  virtual ~HotkeyQueue() = default;
  // RegisterHotKey(NULL, id, modifiers, vk) on the calling thread; false when the combination is
  // held by another program, the key has no equivalent or there is no display.
  virtual bool register_hotkey(int id, std::uint32_t modifiers, std::uint32_t vk) = 0;
  // UnregisterHotKey(NULL, id); the combination is free once it returns.
  virtual void unregister_hotkey(int id) = 0;
  // GetMessageW: blocks until a registered hotkey is pressed (its id) or quit was posted (nothing;
  // also when the queue itself fails). One press gives one id, held keys do not repeat.
  virtual std::optional<int> next_hotkey() = 0;
  // PostThreadMessageW(WM_QUIT): the next or current next_hotkey returns nothing. Any thread.
  virtual void post_quit() = 0;
};

}  // namespace quorvant::platform
