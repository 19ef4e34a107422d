/*
 * Turns key grabs on the root window into hotkey ids. Registering maps a virtual key to a keycode,
 * grabs it and waits for the server, so that a refusal shows up in the connection's error count.
 * next_hotkey then sleeps on the X socket and an eventfd, and post_quit wakes it through the
 * eventfd alone, touching neither the display nor the maps. Only the error counts are under a
 * mutex; the grabs and the held keys are not.
 */
#include "platform/gtk/hotkey_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace quorvant::platform::gtk {
namespace {

// Lock and NumLock must not change what a combination means: each grab is made with them too.
constexpr unsigned LOCK_VARIANTS[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The lock bits are left out: Ctrl pressed with NumLock on arrives as ControlMask | Mod2Mask and
// must still compare equal to ControlMask.
constexpr unsigned MODIFIER_MASK = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Errors of the hotkey connections are counted here; every other error goes to the handler that
// was installed before (GDK's), so the toolkit's own error handling is untouched.
std::mutex errors_mutex;
std::map<Display*, int> errors;  // per hotkey connection: errors since it was last asked
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    // The lock ends with this block, so the previous handler runs without errors_mutex held.
    std::lock_guard lock(errors_mutex);
    if (auto it = errors.find(display); it != errors.end()) {
      ++it->second;
      return 0;
    }
  }
  return previous_handler ? previous_handler(display, event) : 0;
}

void watch_errors(Display* display) {
  static std::once_flag installed;
  // Xlib has one error handler per process. Installing ours twice would return on_x_error as its
  // own predecessor, and a foreign error would then recurse without end.
  std::call_once(installed, [] { previous_handler = XSetErrorHandler(on_x_error); });
  std::lock_guard lock(errors_mutex);
  errors[display] = 0;
}

// Reading resets the count. Errors arrive asynchronously, so XSync has to come first for the count
// to cover the requests already sent.
int take_errors(Display* display) {
  std::lock_guard lock(errors_mutex);
  return std::exchange(errors[display], 0);
}

// Letters map to the unshifted keysym, as Shift travels in the modifiers: 'C' gives XK_a + 2,
// which is XK_c. 0x87 gives XK_F1 + 23, which is XK_F24. A key outside the table gives NoSymbol,
// and registration fails.
KeySym keysym_of(std::uint32_t vk) {
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  switch (vk) {
    case 45: return XK_Insert;
    case 36: return XK_Home;
    case 35: return XK_End;
    case 33: return XK_Prior;
    case 34: return XK_Next;
    case 19: return XK_Pause;
    case 145: return XK_Scroll_Lock;
    default: return NoSymbol;
  }
}

unsigned x_modifiers(std::uint32_t modifiers) {
  unsigned out = 0;
  if (modifiers & MOD_ALT) out |= Mod1Mask;
  if (modifiers & MOD_CONTROL) out |= ControlMask;
  if (modifiers & MOD_SHIFT) out |= ShiftMask;
  if (modifiers & MOD_WIN) out |= Mod4Mask;
  return out;
}

class X11HotkeyQueue final : public HotkeyQueue {
 public:
  X11HotkeyQueue(Display* display, UniqueFd quit) : display_(display), quit_(std::move(quit)) { watch_errors(display_); }
  ~X11HotkeyQueue() override {
    for (auto& [id, grab] : grabs_) ungrab(grab);
    {
      // This follows the ungrabs because each ends in take_errors, which would put the entry back.
      std::lock_guard lock(errors_mutex);
      errors.erase(display_);
    }
    XCloseDisplay(display_);
  }

  bool register_hotkey(int id, std::uint32_t modifiers, std::uint32_t vk) override {
    KeySym sym = keysym_of(vk);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (code == 0) return false;
    Grab grab{code, x_modifiers(modifiers), (modifiers & MOD_NOREPEAT) != 0};
    // Drops earlier errors, so that the check after XSync counts only these grabs.
    take_errors(display_);
    Window root = DefaultRootWindow(display_);
    for (unsigned lock : LOCK_VARIANTS) XGrabKey(display_, code, grab.modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    if (take_errors(display_) > 0) {  // BadAccess: another client holds the combination
      // One refused variant fails the whole combination, so the variants that did succeed are
      // released too.
      ungrab(grab);
      return false;
    }
    // A held key now repeats as presses with no releases between them; down_ relies on this to
    // tell a repeat from a new press.
    XkbSetDetectableAutoRepeat(display_, True, nullptr);
    grabs_[id] = grab;
    return true;
  }

  void unregister_hotkey(int id) override {
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    ungrab(it->second);
    grabs_.erase(it);
  }

  std::optional<int> next_hotkey() override {
    for (;;) {
      // Xlib may already have read events off the socket into its own queue, where poll can't see
      // them, so the queue is emptied before sleeping.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (auto id = pressed(event)) return id;
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {quit_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // The eventfd is never read, so it stays readable after post_quit: each later call that
      // reaches poll ends here as well.
      if (fds[1].revents & POLLIN) return std::nullopt;
      if (fds[0].revents & (POLLERR | POLLHUP)) return std::nullopt;
    }
  }

  void post_quit() override {
    std::uint64_t one = 1;
    (void)!::write(quit_.get(), &one, sizeof one);
  }

 private:
  struct Grab {
    KeyCode code;
    unsigned modifiers;
    bool no_repeat;
  };

  void ungrab(const Grab& grab) {
    Window root = DefaultRootWindow(display_);
    for (unsigned lock : LOCK_VARIANTS) XUngrabKey(display_, grab.code, grab.modifiers | lock, root);
    XSync(display_, False);
    take_errors(display_);
  }

  // The id of a registered combination's press; a held key gives one press (MOD_NOREPEAT).
  std::optional<int> pressed(const XEvent& event) {
    if (event.type != KeyPress && event.type != KeyRelease) return std::nullopt;
    const XKeyEvent& key = event.xkey;
    for (auto& [id, grab] : grabs_) {
      if (key.keycode != grab.code) continue;
      if (event.type == KeyRelease) {
        down_.erase(id);
        return std::nullopt;
      }
      if ((key.state & MODIFIER_MASK) != grab.modifiers) return std::nullopt;
      // insert reports false when the id is already held, which marks this press as a repeat.
      if (grab.no_repeat && !down_.insert(id).second) return std::nullopt;
      return id;
    }
    return std::nullopt;
  }

  Display* display_;
  UniqueFd quit_;
  std::map<int, Grab> grabs_;
  std::set<int> down_;
};

}  // namespace

std::unique_ptr<HotkeyQueue> create_x11_hotkey_queue() {
  UniqueFd quit(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!quit) return nullptr;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  return std::make_unique<X11HotkeyQueue>(display, std::move(quit));
}

}  // namespace quorvant::platform::gtk
