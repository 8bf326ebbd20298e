// Global shortcuts over X11 key grabs. Everything that touches the X
// connection runs on the facility's own thread, so Xlib needs no locking:
// callers hand it requests and wait for the answer; the thread also reads
// the key events and calls the handler. A chord is grabbed by its key's
// symbol: when the keyboard's layout or mapping changes, each chord is grabbed
// again on the keycode that now types its key.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "lib/log.h"
#include "lib/threads.h"
#include "platform/global_shortcuts.h"
#include "platform/user_time.h"

namespace zidivar_lib::platform {
namespace {

constexpr std::string_view target = "zidivar_lib";

// A name Xlib does not know gives NoSymbol, which keycode_of turns into keycode 0, so grab answers
// with an error.
KeySym keysym_of(const std::string& key) { return XStringToKeysym(keysym_name(key).c_str()); }

// X errors arrive through one process-wide handler; ours takes those of its
// own connection and passes every other display's on (GDK has its own).
std::atomic<Display*> g_display{nullptr};
// Set by on_x_error while grab_key waits in XSync, and read there afterwards; it holds the last
// error only.
std::atomic<int> g_last_error{0};
XErrorHandler g_previous = nullptr;

// Recording the error and returning lets a refused grab become an ordinary failure, where Xlib's
// default handler would end the process. Xlib ignores the value returned.
int on_x_error(Display* display, XErrorEvent* event) {
  if (display == g_display.load()) {
    g_last_error.store(event->error_code);
    return 0;
  }
  return g_previous != nullptr ? g_previous(display, event) : 0;
}

// The constructor uses the connection before loop() starts and the destructor after it has ended;
// in between only the loop's thread may touch display_, grabbed_ and down_. Callers reach those
// through run().
class X11Shortcuts final : public GlobalShortcuts {
 public:
  X11Shortcuts(Display* display, int wake) : display_(display), wake_(wake) {
    root_ = DefaultRootWindow(display_);
    Bool supported = False;
    // Without this the server sends a release before each repeated press, and on_key would take
    // every repeat of a held chord for a new press.
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    if (!supported) log::warn(target, "global shortcut: the X server cannot report auto-repeat; held chords may repeat");
    int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display_, &opcode, &xkb_event_base_, &error_base, &major, &minor)) {
      constexpr unsigned changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
      XkbSelectEvents(display_, XkbUseCoreKbd, changes, changes);
    } else {
      // -1 keeps loop() from testing for XKB events; core MappingNotify events still report a
      // changed keyboard.
      xkb_event_base_ = -1;
    }
    find_modifier_masks();
    XSync(display_, False);
    auto started = spawn_thread("zidivar-hotkeys", [this] { loop(); }, ThreadOptions{.detached = false});
    if (!started) {
      log::warn(target, "global shortcut: no event thread ({}); chords cannot be registered", started.error().value());
    } else {
      thread_ = std::move(*started);
      running_ = true;
    }
  }

  ~X11Shortcuts() override {
    // The flag is set before the wake, so the thread finds it when its poll returns. The join must
    // come before the connection and the eventfd are closed, since loop() uses both until it ends.
    stopping_.store(true);
    wake();
    if (running_) thread_.join();
    g_display.store(nullptr);
    XCloseDisplay(display_);
    ::close(wake_);
  }

  std::expected<void, std::string> register_chord(const Chord& chord) override {
    return run([this, chord] { return grab(chord); });
  }

  std::expected<void, std::string> unregister_chord(const Chord& chord) override {
    return run([this, chord]() -> std::expected<void, std::string> {
      auto it = std::ranges::find(grabbed_, chord, &Grab::chord);
      if (it == grabbed_.end()) return std::unexpected(std::string(chord_not_registered_text));
      // Keycode 0 marks a chord with no live grab. XUngrabKey reads 0 as AnyKey and would drop the
      // grabs of other chords with the same modifiers.
      if (it->keycode != 0) ungrab_key(it->keycode, it->mask);
      // A chord removed while held loses its entry here, so on_key ignores the release that
      // follows.
      down_.erase(it->keycode);
      grabbed_.erase(it);
      return {};
    });
  }

  bool is_registered(const Chord& chord) override {
    std::lock_guard guard(mutex_);
    return std::ranges::find(registered_, chord) != registered_.end();
  }

  void set_handler(Handler handler) override {
    std::lock_guard guard(mutex_);
    handler_ = std::make_shared<const Handler>(std::move(handler));
  }

 private:
  struct Grab {
    Chord chord;
    // 0 while the chord is kept but no key is grabbed for it.
    KeyCode keycode;
    // Without the lock bits; lock_variants() adds them for each grab.
    unsigned mask;
  };
  using Request = std::function<std::expected<void, std::string>()>;

  // Runs the request on the loop's thread and blocks until it has answered. It must not be called
  // from the handler: deliver() runs that on the same thread, which would then wait for itself.
  std::expected<void, std::string> run(Request request) {
    if (!running_) return std::unexpected(std::string("the global-shortcut thread is not running"));
    // A packaged_task can only be moved, while std::function needs a callable it can copy, hence
    // the shared pointer.
    auto task = std::make_shared<std::packaged_task<std::expected<void, std::string>()>>(std::move(request));
    auto answer = task->get_future();
    {
      std::lock_guard guard(mutex_);
      requests_.push_back([task] { (*task)(); });
    }
    // The request is queued before the wake, so the thread cannot wake for it and find the queue
    // still without it.
    wake();
    return answer.get();
  }

  // Adds one to the eventfd's counter, which makes it readable. Several wakes before the next read
  // merge into one, which is enough because the loop takes the whole queue at once.
  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }

  // X matches a grab's modifiers exactly, so a chord needs one grab for each state of Caps Lock
  // and Num Lock. With Control (4) and Num Lock on Mod2 (16), the grabbed masks are 4, 6, 20 and
  // 22.
  std::array<unsigned, 4> lock_variants() const {
    return {0u, LockMask, num_lock_mask_, LockMask | num_lock_mask_};
  }

  unsigned x_mask(std::uint8_t modifiers) const {
    unsigned mask = 0;
    if (modifiers & mod_ctrl) mask |= ControlMask;
    if (modifiers & mod_shift) mask |= ShiftMask;
    if (modifiers & mod_alt) mask |= alt_mask_;
    if (modifiers & mod_super) mask |= super_mask_;
    return mask;
  }

  // The chord enters grabbed_ only once all its variants are held, so a failed attempt leaves the
  // list as it was.
  std::expected<void, std::string> grab(const Chord& chord) {
    if (std::ranges::find(grabbed_, chord, &Grab::chord) != grabbed_.end())
      return std::unexpected(std::string(chord_already_registered_text));
    const KeyCode keycode = keycode_of(keysym_of(chord.key));
    if (keycode == 0) return std::unexpected("this keyboard has no key '" + chord.key + "'");
    const unsigned mask = x_mask(chord.modifiers);
    if (auto grabbed = grab_key(keycode, mask); !grabbed) return grabbed;
    grabbed_.push_back({chord, keycode, mask});
    publish_registered();
    return {};
  }

  std::expected<void, std::string> grab_key(KeyCode keycode, unsigned mask) {
    g_last_error.store(0);
    for (unsigned variant : lock_variants()) {
      XGrabKey(display_, keycode, mask | variant, root_, False, GrabModeAsync, GrabModeAsync);
    }
    // XGrabKey returns before the server has answered; the round trip brings any error to
    // on_x_error before it is read. False keeps the events already queued for loop().
    XSync(display_, False);
    if (const int error = g_last_error.exchange(0); error != 0) {
      // Some variants may have been granted before one was refused, so all four are released and
      // the chord is never half grabbed.
      ungrab_key(keycode, mask);
      // BadAccess means another client already holds this key with these modifiers.
      if (error == BadAccess) return std::unexpected(std::string(chord_taken_text));
      return std::unexpected("the X server refused the grab (error " + std::to_string(error) + ")");
    }
    return {};
  }

  void ungrab_key(KeyCode keycode, unsigned mask) {
    for (unsigned variant : lock_variants()) XUngrabKey(display_, keycode, mask | variant, root_);
    XSync(display_, False);
    g_last_error.store(0);
  }

  // The keycode that types `sym` now: in the first layout group if any key
  // there does, else in another group; read afresh from the server, so a
  // layout switched a moment ago counts.
  KeyCode keycode_of(KeySym sym) {
    // 0 can mean "none" throughout, since X keycodes start at 8.
    if (sym == NoSymbol) return 0;
    XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (xkb == nullptr || xkb->map == nullptr) {
      if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
      return XKeysymToKeycode(display_, sym);
    }
    KeyCode found = 0;
    // The group is the outer loop, so a key in group 0 wins over a lower keycode that gives the
    // symbol only in group 1.
    for (int group = 0; group < XkbNumKbdGroups && found == 0; ++group) {
      for (int code = xkb->min_key_code; code <= xkb->max_key_code && found == 0; ++code) {
        if (group >= XkbKeyNumGroups(xkb, code)) continue;
        const int levels = XkbKeyGroupWidth(xkb, code, group);
        // Only the plain and the shifted level count: a key with four levels is searched at levels
        // 0 and 1, so a symbol reached through AltGr is not found there.
        for (int level = 0; level < std::min(levels, 2) && found == 0; ++level) {
          if (XkbKeySymEntry(xkb, code, level, group) == sym) found = static_cast<KeyCode>(code);
        }
      }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return found;
  }

  // The keyboard changed (another layout, a remapped key): each chord moves
  // to the keycode that types its key now.
  void grab_again() {
    // The masks come first, because x_mask below builds on them and a new mapping may have moved
    // Alt or Super to another modifier.
    find_modifier_masks();
    for (Grab& g : grabbed_) {
      const KeyCode keycode = keycode_of(keysym_of(g.chord.key));
      const unsigned mask = x_mask(g.chord.modifiers);
      // A chord whose key and mask are unchanged keeps its grab, and a press in progress is still
      // known in down_.
      if (keycode == g.keycode && mask == g.mask) continue;
      ungrab_key(g.keycode, g.mask);
      down_.erase(g.keycode);
      if (keycode == 0) {
        log::warn(target, "global shortcut: the keyboard has no key '{}' any more; its chord waits for one", g.chord.key);
      } else if (auto grabbed = grab_key(keycode, mask); !grabbed) {
        log::warn(target, "global shortcut: the chord could not be grabbed again after the keyboard changed ({})",
                  grabbed.error());
        // The chord stays in the list without a key, and the next keyboard change tries it again.
        g.keycode = 0;
        g.mask = mask;
        continue;
      }
      g.keycode = keycode;
      g.mask = mask;
    }
  }

  // Callers may not read grabbed_, which belongs to the thread, so is_registered looks at this
  // copy under the mutex.
  void publish_registered() {
    std::lock_guard guard(mutex_);
    registered_.clear();
    for (const Grab& g : grabbed_) registered_.push_back(g.chord);
  }

  // Which of Mod1..Mod5 hold NumLock, Alt and Super on this server.
  void find_modifier_masks() {
    XModifierKeymap* map = XGetModifierMapping(display_);
    // The masks then keep their earlier values, at first the usual Mod2, Mod1 and Mod4.
    if (map == nullptr) return;
    auto mask_of = [&](KeySym sym, unsigned fallback) {
      const KeyCode code = XKeysymToKeycode(display_, sym);
      if (code == 0) return fallback;
      // Rows 0 to 2 of the map are Shift, Lock and Control, so the search starts at Mod1. A Num
      // Lock key found in row 4 gives 1 << 4 = 16, which is Mod2Mask.
      for (int mod = 3; mod < 8; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
          if (map->modifiermap[mod * map->max_keypermod + k] == code) return 1u << mod;
        }
      }
      return fallback;
    };
    num_lock_mask_ = mask_of(XK_Num_Lock, Mod2Mask);
    alt_mask_ = mask_of(XK_Alt_L, Mod1Mask);
    super_mask_ = mask_of(XK_Super_L, Mod4Mask);
    XFreeModifiermap(map);
  }

  // The handler is copied under the lock and called outside it, so it may itself call set_handler
  // or is_registered, and one replaced meanwhile lives until its call ends.
  void deliver(const Chord& chord, ShortcutState state) {
    std::shared_ptr<const Handler> handler;
    {
      std::lock_guard guard(mutex_);
      handler = handler_;
    }
    if (handler && *handler) (*handler)(chord, state);
  }

  void on_key(const XKeyEvent& key, bool press) {
    const auto keycode = static_cast<KeyCode>(key.keycode);
    if (!press) {
      // The chord's key going up ends the press, whatever modifiers are still held.
      auto it = down_.find(keycode);
      if (it == down_.end()) return;
      // Copied, because the erase below destroys the entry.
      const Chord chord = it->second;
      down_.erase(it);
      deliver(chord, ShortcutState::released);
      return;
    }
    if (down_.contains(keycode)) return;  // auto-repeat of a held chord
    const unsigned relevant = ControlMask | ShiftMask | alt_mask_ | super_mask_;
    // Drops the lock bits the grab variants let through: Control with Num Lock on Mod2 arrives as
    // 20 and is compared as 4.
    const unsigned mask = key.state & relevant;
    auto it = std::ranges::find_if(grabbed_,
                                   [&](const Grab& g) { return g.keycode != 0 && g.keycode == keycode && g.mask == mask; });
    if (it == grabbed_.end()) return;
    down_.emplace(keycode, it->chord);
    note_user_event_time(static_cast<std::uint32_t>(key.time));
    // The handler runs on this thread, the only one that changes grabbed_, so the reference to the
    // chord stays valid during the call.
    deliver(it->chord, ShortcutState::pressed);
  }

  void loop() {
    std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display_), POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
    while (!stopping_.load()) {
      bool keyboard_changed = false;
      // The queue is emptied before anything else, so several change notices in one batch cost a
      // single round of grabbing.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyPress || event.type == KeyRelease) on_key(event.xkey, event.type == KeyPress);
        if (event.type == MappingNotify) {
          // Xlib keeps its own copy of the mapping, which XKeysymToKeycode reads; it must be
          // refreshed before the chords are looked up again.
          XRefreshKeyboardMapping(&event.xmapping);
          keyboard_changed = keyboard_changed || event.xmapping.request != MappingPointer;
        }
        // All XKB events share this one event type; xkb_type tells them apart.
        if (xkb_event_base_ >= 0 && event.type == xkb_event_base_) {
          const auto& xkb = reinterpret_cast<const XkbAnyEvent&>(event);
          keyboard_changed = keyboard_changed || xkb.xkb_type == XkbNewKeyboardNotify || xkb.xkb_type == XkbMapNotify;
        }
      }
      // Grabbing again reads replies, and with them any events behind them
      // into Xlib's queue, where a poll of the socket would not see them.
      if (keyboard_changed) {
        grab_again();
        continue;
      }
      std::deque<std::function<void()>> requests;
      {
        std::lock_guard guard(mutex_);
        // The queue is swapped out so that requests run without the mutex: grab takes it again
        // through publish_registered, and callers can go on queueing.
        requests.swap(requests_);
      }
      for (auto& request : requests) request();
      // Requests wait for server replies too, so key events may now sit in Xlib's queue; they are
      // looked for before the thread sleeps.
      if (!requests.empty()) continue;
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        // The read resets the counter to zero, without which poll would return at once forever.
        // The queue is looked at again after it, so a request behind this wake is not missed.
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
      }
      if (fds[0].revents & (POLLERR | POLLHUP)) {
        log::warn(target, "global shortcut: the X connection closed; chords no longer arrive");
        break;
      }
    }
    // Requests that came too late still get their answer.
    std::lock_guard guard(mutex_);
    for (auto& request : requests_) request();
    requests_.clear();
  }

  Display* display_;
  Window root_;
  int wake_;
  int xkb_event_base_ = -1;
  unsigned num_lock_mask_ = Mod2Mask;
  unsigned alt_mask_ = Mod1Mask;
  unsigned super_mask_ = Mod4Mask;
  std::atomic<bool> stopping_{false};
  JoinHandle thread_;
  bool running_ = false;
  // The thread's own: grabs and the keys held down now.
  std::vector<Grab> grabbed_;
  std::map<KeyCode, Chord> down_;
  // Shared with callers.
  std::mutex mutex_;
  std::deque<std::function<void()>> requests_;
  std::vector<Chord> registered_;
  std::shared_ptr<const Handler> handler_;
};

}  // namespace

std::expected<std::unique_ptr<GlobalShortcuts>, std::string> open_x11_shortcuts(const std::optional<std::string>& name) {
  // Only one facility may be open, because the error handler recognises a single display.
  if (g_display.load() != nullptr) return std::unexpected(std::string("the global-shortcut facility is already open"));
  Display* display = XOpenDisplay(name ? name->c_str() : nullptr);
  if (display == nullptr) return std::unexpected(std::string("no X display to grab keys on"));
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    XCloseDisplay(display);
    return std::unexpected(std::string("no wake-up channel for the global-shortcut thread"));
  }
  // Display and handler are in place before the constructor sends its first requests, so their
  // errors are caught as well.
  g_display.store(display);
  XErrorHandler previous = XSetErrorHandler(on_x_error);
  // On a second opening the handler replaced is on_x_error itself; storing it would make it call
  // itself without end for another display's error.
  if (previous != on_x_error) g_previous = previous;
  return std::unique_ptr<GlobalShortcuts>(std::make_unique<X11Shortcuts>(display, wake));
}

}  // namespace zidivar_lib::platform
