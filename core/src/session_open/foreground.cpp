/*
 * Answers which window is in front, in terms of this program's own windows and other applications.
 * foreground_now copies the installed layer and own window numbers under one lock, asks the layer
 * with the lock released, has classify sort the result, and passes the application to
 * note_external_app so that later sessions can recover it. Until install_foreground supplies a
 * layer, can_tell_foreground is false and foreground_now returns an empty result.
 */
#include "session_open/foreground.h"

#include <unistd.h>

#include <mutex>

#include "lib/log.h"
#include "platform/foreground.h"

namespace zidivar_lib::session_open {
namespace {

constexpr std::string_view target = "zidivar_lib::session_open";

// The mutex covers both the layer pointer and the window numbers, which setters may replace while
// another thread reads them.
struct Installed {
  std::mutex mutex;
  std::shared_ptr<platform::Foreground> layer;
  OwnWindows own;
};
Installed& installed() {
  static Installed i;
  return i;
}

// The order of the tests matters: the pill and recovery windows also satisfy `ours`, so they must
// be matched before the general branch or both would be reported as our_window.
SeenForeground classify(const platform::WindowInFront& front, const OwnWindows& own) {
  using Kind = WindowIdentity::Kind;
  SeenForeground seen;
  seen.window.window = front.focus;
  seen.window.top_level = front.window;
  const bool ours_by_number = front.window == own.pill || front.window == own.notes || front.window == own.main ||
                              front.window == own.recovery;
  // The process id catches windows of this program whose numbers are not among the four registered
  // ones.
  const bool ours = ours_by_number || (front.process && *front.process == static_cast<std::uint32_t>(::getpid()));
  if (front.window == own.pill) {
    seen.app.kind = AppIdentity::Kind::our_pill;
    // Focus on a window other than the pill itself means a child inside it holds the focus.
    seen.window.kind = front.focus == front.window ? Kind::pill_top_level : Kind::inside_pill;
    seen.window.class_name = front.window_class;
  } else if (front.window == own.recovery) {
    seen.app.kind = AppIdentity::Kind::our_pill;
    seen.window.kind = Kind::our_window;
    seen.window.class_name = front.window_class;
  } else if (ours) {
    seen.app = AppIdentity{.kind = AppIdentity::Kind::our_window, .program = {}, .window = front.window};
    seen.window.kind = Kind::our_window;
    seen.window.class_name = front.window_class;
  } else {
    seen.window.kind = Kind::other_app;
    // An application window without a program name matches neither branch, so the application
    // keeps its default kind, unknown.
    if (front.role != platform::WindowInFront::Role::application) {
      seen.app.kind = AppIdentity::Kind::taskbar;
    } else if (front.program) {
      seen.app = AppIdentity{.kind = AppIdentity::Kind::another_app, .program = *front.program, .window = 0};
    }
  }
  // A window named without a process still gets a reference, with 0 as its process.
  if (front.process || front.named_without_process) {
    seen.reference = WindowReference{front.window, front.frame, front.process.value_or(0)};
  }
  return seen;
}

}  // namespace

void install_foreground(std::shared_ptr<platform::Foreground> layer) {
  Installed& i = installed();
  std::lock_guard guard(i.mutex);
  i.layer = std::move(layer);
}

void set_own_windows(OwnWindows windows) {
  Installed& i = installed();
  std::lock_guard guard(i.mutex);
  i.own = windows;
}

OwnWindows own_windows() {
  Installed& i = installed();
  std::lock_guard guard(i.mutex);
  return i.own;
}

bool can_tell_foreground() {
  Installed& i = installed();
  std::shared_ptr<platform::Foreground> layer;
  {
    // The copied shared_ptr keeps the layer alive if install_foreground replaces it during the
    // call below, which runs without the lock.
    std::lock_guard guard(i.mutex);
    layer = i.layer;
  }
  return layer && layer->can_tell();
}

SeenForeground foreground_now() {
  Installed& i = installed();
  std::shared_ptr<platform::Foreground> layer;
  OwnWindows own;
  {
    std::lock_guard guard(i.mutex);
    layer = i.layer;
    own = i.own;
  }
  if (!layer) return {};
  auto front = layer->in_front();
  if (!front) {
    log::debug(target, "foreground: cannot tell which window is in front ({})", front.error());
    return {};
  }
  // The layer answered, but no window is in front; this is kept apart from the failure above by
  // the kind `nothing`.
  if (!*front) return SeenForeground{.app = {}, .window = {.kind = WindowIdentity::Kind::nothing}, .reference = {}};
  SeenForeground seen = classify(**front, own);
  // Every classified result is passed on; note_external_app ignores all but another_app, so the
  // pill coming to the front does not erase the remembered application.
  note_external_app(seen.app);
  return seen;
}

}  // namespace zidivar_lib::session_open
