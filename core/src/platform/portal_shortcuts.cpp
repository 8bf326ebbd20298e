// The chords through the desktop portal's GlobalShortcuts interface.
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "lib/log.h"
#include "lib/threads.h"
#include "platform/global_shortcuts.h"
#include "platform/portal_request.h"

namespace zidivar_lib::platform {
namespace {

constexpr std::string_view target = "zidivar_lib";
constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";

// Three kinds of thread meet here: callers who change the chord list, short-lived bind threads
// that send the list to the desktop, and one loop thread that turns the portal's signals into
// handler calls. The list, the held chords, the handler and the count of binds are guarded by
// mutex_; session_ is fixed before the other threads start.
class PortalShortcuts final : public GlobalShortcuts {
 public:
  PortalShortcuts(GDBusConnection* bus, PortalShortcutsOptions options)
      : bus_(bus), options_(std::move(options)), context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)) {}

  // The order matters. Binds are waited out first, as they use the bus, the session and the
  // mutexes; then the loop thread is joined, so no signal handler is running when the
  // subscriptions, the session and the loop go. The bus is released last because earlier steps
  // still use it.
  ~PortalShortcuts() override {
    // portal_request looks at this flag at least every 100 ms while it waits for a Response, so a
    // bind held up by a dialog the user ignores ends soon instead of blocking the wait below.
    closing_ = true;
    {
      std::unique_lock guard(mutex_);
      binds_ended_.wait(guard, [&] { return binds_running_ == 0; });
    }
    // Through the context: a quit made before the loop runs would be lost.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    if (thread_.joinable()) thread_.join();
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
    if (!session_.empty()) {
      g_dbus_connection_call_sync(bus_, portal_name, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_object_unref(bus_);
  }

  // The session, then the thread that hears the desktop's signals about it.
  std::expected<void, std::string> start() {
    // Reading the version is a probe: the value is dropped, and only whether an answer comes
    // within answer_ms counts.
    GVariant* version = g_dbus_connection_call_sync(
        bus_, portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", shortcuts_interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        options_.answer_ms, nullptr, nullptr);
    if (version == nullptr) return std::unexpected(std::string("no desktop portal offers global shortcuts"));
    g_variant_unref(version);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string session_token = fresh_portal_token();
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    // The builder is begun outside and finished inside the callback, since the request token is
    // known only there. g_variant_new uses the builder up, which works because portal_request
    // calls make once.
    auto created = request("CreateSession", [&](const std::string& token) {
      g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      return g_variant_new("(a{sv})", &options);
    }, std::chrono::milliseconds(options_.answer_ms));
    if (!created) return std::unexpected(created.error());
    GVariant* handle = g_variant_lookup_value(*created, "session_handle", nullptr);
    if (handle != nullptr && (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH))) {
      session_ = g_variant_get_string(handle, nullptr);
    }
    if (handle != nullptr) g_variant_unref(handle);
    g_variant_unref(*created);
    // The handle is sent later as an object path argument, where g_variant_new demands a valid
    // path. Clearing a bad one also keeps the destructor from trying to close it.
    if (session_.empty() || !g_variant_is_object_path(session_.c_str())) {
      session_.clear();
      return std::unexpected(std::string("the desktop portal made no shortcut session"));
    }

    // Signals go to the context that is the thread default at the time of subscribing. Pushing
    // context_ here brings them to the loop thread; those that arrive before it runs wait in the
    // context.
    g_main_context_push_thread_default(context_);
    // Only the portal's own signals count: a well-known sender is matched by
    // its owner, so no other program on the bus can press the chord.
    for (const char* member : {"Activated", "Deactivated", "ShortcutsChanged"}) {
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_, portal_name, shortcuts_interface, member,
                                                                  portal_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                  on_signal, this, nullptr));
    }
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      set_current_thread_name("zidivar-portal-shortcuts");
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    log::info(target, "global shortcut: the desktop portal's global shortcuts are in use");
    return {};
  }

  // Returns as soon as the chord is in the list and a bind has been set going. Success doesn't
  // mean that the desktop granted it: a refused bind is only logged and the chord stays
  // registered.
  std::expected<void, std::string> register_chord(const Chord& chord) override {
    {
      std::lock_guard guard(mutex_);
      if (std::ranges::find(chords_, chord) != chords_.end())
        return std::unexpected(std::string(chord_already_registered_text));
      chords_.push_back(chord);
    }
    // Outside the lock, because bind() takes mutex_ itself and a std::mutex can't be locked twice
    // by one thread.
    bind();
    return {};
  }

  std::expected<void, std::string> unregister_chord(const Chord& chord) override {
    {
      std::lock_guard guard(mutex_);
      auto it = std::ranges::find(chords_, chord);
      if (it == chords_.end()) return std::unexpected(std::string(chord_not_registered_text));
      chords_.erase(it);
      // Forgets a press still held, so that if the chord is registered again its next Activated
      // counts as a new press.
      down_.erase(chord_text(chord));
    }
    bind();
    return {};
  }

  bool is_registered(const Chord& chord) override {
    std::lock_guard guard(mutex_);
    return std::ranges::find(chords_, chord) != chords_.end();
  }

  void set_handler(Handler handler) override {
    std::lock_guard guard(mutex_);
    handler_ = std::move(handler);
  }

 private:
  // A request of this interface; the results, or the refusal in words for the log.
  std::expected<GVariant*, std::string> request(const char* method,
                                                const std::function<GVariant*(const std::string&)>& make,
                                                std::optional<std::chrono::milliseconds> limit) {
    auto answered = portal_request(
        {.bus = bus_, .interface = shortcuts_interface, .method = method, .limit = limit, .closing = &closing_}, make);
    if (!answered) return std::unexpected(answered.error().text);
    return *answered;
  }

  static std::string id_of(const Chord& chord) { return "chord:" + chord_text(chord); }

  // Binds the chords held now. The desktop may ask the user first, so the
  // answer is awaited on a thread of its own, never the caller's; binds run
  // one at a time, each with the chords as they are when it starts.
  void bind() {
    {
      std::lock_guard guard(mutex_);
      // Counted before the thread starts: if the thread counted itself, the destructor could see
      // zero and free the object before the thread got that far.
      ++binds_running_;
    }
    auto started = spawn_thread("zidivar-portal-bind", [this] {
      // The facility waits for this thread before it goes.
      struct Ended {
        PortalShortcuts* self;
        ~Ended() {
          // The ended object is declared first in the thread, so it is destroyed last, after
          // bind_mutex_ is released. Notifying under the lock keeps the destructor from waking and
          // destroying binds_ended_ while notify_all still uses it.
          std::lock_guard guard(self->mutex_);
          --self->binds_running_;
          self->binds_ended_.notify_all();
        }
      } ended{this};
      // Held for the whole request, dialog included, while mutex_ is taken just for the copy, so
      // signals are still handled meanwhile. With A and then B registered, the first bind may send
      // A alone or both, but the last one to run sends both.
      std::lock_guard one(bind_mutex_);
      std::vector<Chord> chords;
      {
        std::lock_guard guard(mutex_);
        chords = chords_;
      }
      auto bound = request("BindShortcuts", [&](const std::string& token) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        for (const Chord& chord : chords) {
          GVariantBuilder info;
          g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&info, "{sv}", "description",
                                g_variant_new_string(fmt::format("ZidiVar: {}", chord_text(chord)).c_str()));
          g_variant_builder_add(&info, "{sv}", "preferred_trigger", g_variant_new_string(portal_trigger(chord).c_str()));
          g_variant_builder_add(&list, "(sa{sv})", id_of(chord).c_str(), &info);
        }
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        return g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &list, "", &options);
      }, std::nullopt);
      if (!bound) {
        log::warn(target, "global shortcut: {}", bound.error());
        return;
      }
      // Null when the entry is absent or has another type; the bind then reports no triggers.
      GVariant* shortcuts = g_variant_lookup_value(*bound, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
      if (shortcuts != nullptr) {
        assigned(shortcuts);
        g_variant_unref(shortcuts);
      }
      g_variant_unref(*bound);
    });
    if (!started) {
      std::lock_guard guard(mutex_);
      // Without a thread there is no Ended to lower the count, and the destructor would wait for
      // ever.
      --binds_running_;
      log::error(target, "global shortcut: could not start binding the chords with the desktop portal");
    }
  }

  // What the desktop says each shortcut's trigger is now.
  void assigned(GVariant* shortcuts) {
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* info = nullptr;
    // Here id is borrowed from the array, while info is a new reference that each pass must
    // release; trigger points into info and is used before that.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &info)) {
      const gchar* trigger = nullptr;
      std::optional<Chord> chord = chord_of(id);
      if (chord && g_variant_lookup(info, "trigger_description", "&s", &trigger)) {
        log::info(target, "global shortcut: the desktop binds {} to {}", chord_text(*chord), trigger);
        // Called without mutex_, on a bind thread or on the loop thread, so the callback must cope
        // with both.
        if (options_.on_assigned) options_.on_assigned(*chord, trigger);
      }
      g_variant_unref(info);
    }
  }

  std::optional<Chord> chord_of(std::string_view id) {
    std::lock_guard guard(mutex_);
    for (const Chord& chord : chords_)
      if (id_of(chord) == id) return chord;
    return std::nullopt;
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalShortcuts*>(data);
    const std::string_view name = member;
    if (name == "ShortcutsChanged") {
      // g_variant_get requires a matching type, so a signal of another shape is dropped before it
      // is unpacked.
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
      const gchar* session = nullptr;
      GVariant* shortcuts = nullptr;
      g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
      if (self->session_ == session) self->assigned(shortcuts);
      g_variant_unref(shortcuts);
      return;
    }
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    guint64 when = 0;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, &when, nullptr);
    if (self->session_ != session) return;
    const bool pressed = name == "Activated";
    Handler handler;
    std::optional<Chord> chord;
    {
      std::lock_guard guard(self->mutex_);
      for (const Chord& c : self->chords_)
        if (id_of(c) == id) chord = c;
      if (!chord) return;
      // One press per press and one release after it, as the X11 grab gives.
      const bool was_down = self->down_.contains(chord_text(*chord));
      // Activated, Activated, Deactivated yields one press and one release: the second Activated
      // finds the chord already down, and a Deactivated without a press finds it up.
      if (pressed == was_down) return;
      if (pressed) self->down_.insert(chord_text(*chord));
      else self->down_.erase(chord_text(*chord));
      handler = self->handler_;
    }
    // The lock is released by now, so the handler may itself register, unregister or look up
    // chords.
    if (handler) handler(*chord, pressed ? ShortcutState::pressed : ShortcutState::released);
  }

  GDBusConnection* bus_;
  PortalShortcutsOptions options_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::vector<guint> subscriptions_;
  std::string session_;  // set once before the thread starts
  std::mutex bind_mutex_;
  // Where both are needed, bind_mutex_ is taken before mutex_, as the bind thread does.
  std::mutex mutex_;
  std::vector<Chord> chords_;
  std::set<std::string> down_;
  Handler handler_;
  std::atomic<bool> closing_{false};
  int binds_running_ = 0;
  std::condition_variable binds_ended_;
};

}  // namespace

// The prefixes come in a fixed order: ctrl with super gives CTRL+LOGO+ and then the key's name.
// Without modifiers the result is the key's name alone.
std::string portal_trigger(const Chord& chord) {
  std::string out;
  if (chord.modifiers & mod_ctrl) out += "CTRL+";
  if (chord.modifiers & mod_alt) out += "ALT+";
  if (chord.modifiers & mod_shift) out += "SHIFT+";
  if (chord.modifiers & mod_super) out += "LOGO+";
  return out + keysym_name(chord.key);
}

std::expected<std::unique_ptr<GlobalShortcuts>, std::string> open_portal_shortcuts(PortalShortcutsOptions options) {
  auto bus = open_portal_bus(options.bus_address);
  if (!bus) return std::unexpected(bus.error());
  // The object takes over the bus reference. If start() then fails, its destructor releases what
  // had been set up.
  auto shortcuts = std::make_unique<PortalShortcuts>(*bus, std::move(options));
  if (auto started = shortcuts->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<GlobalShortcuts>(std::move(shortcuts));
}

}  // namespace zidivar_lib::platform
