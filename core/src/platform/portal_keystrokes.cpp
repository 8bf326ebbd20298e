// Synthetic keystrokes through the desktop portal's RemoteDesktop keyboard,
// for GNOME and KDE Plasma, whose compositors lend no virtual keyboard. Each
// delivery is a remote-desktop session of its own: created, given the
// keyboard alone, started (the desktop asks the user unless a kept grant is
// offered), then keys sent as keysyms, which the desktop maps onto its own
// keyboard, and closed when the delivery ends. A session ends the desktop's
// "remote control" indicator with it, so none stays lit between dictations.
#include <gio/gio.h>

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "lib/atomic_write.h"
#include "lib/log.h"
#include "lib/read_file.h"
#include "platform/keystrokes.h"
#include "platform/portal_request.h"
#include "transforms/unicode.h"

namespace zidivar_lib::platform {
namespace {

constexpr std::string_view target = "zidivar_lib";
constexpr const char* remote_desktop_interface = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* session_interface = "org.freedesktop.portal.Session";
constexpr std::uint32_t keyboard_device = 1;
constexpr std::uint32_t persist_until_revoked = 2;
// The first version whose grant outlives its session.
constexpr std::uint32_t persisting_version = 2;
constexpr std::uint32_t control_keysym = 0xffe3;  // Control_L
constexpr std::uint32_t v_keysym = 0x76;
// Far above the portal's own tokens (a UUID); a longer file is not ours.
constexpr std::size_t token_limit = 4096;

std::optional<std::uint32_t> portal_property(GDBusConnection* bus, const char* name, int answer_ms) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", remote_desktop_interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, answer_ms,
      nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::uint32_t> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// The facility's ground, shared with the sessions it starts.
class Portal {
 public:
  Portal(GDBusConnection* bus, PortalKeystrokesOptions options) : bus_(bus), options_(std::move(options)) {}
  ~Portal() { g_object_unref(bus_); }
  Portal(const Portal&) = delete;
  Portal& operator=(const Portal&) = delete;

  GDBusConnection* bus() const { return bus_; }
  const PortalKeystrokesOptions& options() const { return options_; }

  // The portal's unique name now: only its Response and Closed signals count,
  // so no other program on the bus can answer for it.
  std::expected<std::string, std::string> owner() const {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", portal_name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, options_.answer_ms, nullptr,
        nullptr);
    if (reply == nullptr) return std::unexpected(std::string("no desktop portal runs"));
    const gchar* name = nullptr;
    g_variant_get(reply, "(&s)", &name);
    std::string out = name;
    g_variant_unref(reply);
    return out;
  }

  // The grant the desktop gave last time; it is good for one session only.
  std::optional<std::string> kept_token() {
    std::lock_guard guard(mutex_);
    if (options_.token_file.empty()) return std::nullopt;
    auto text = read_text_file(options_.token_file, token_limit, Links::refuse);
    if (!text || text->empty()) return std::nullopt;
    return *text;
  }
  void keep_token(const std::string& token) {
    std::lock_guard guard(mutex_);
    if (options_.token_file.empty()) return;
    if (token.empty() || token.size() > token_limit) {
      forget_token_locked();
      return;
    }
    if (auto written = atomic_write(options_.token_file, token); !written) {
      log::warn(target, "keystrokes: the desktop's keyboard grant could not be kept: {}", written.error().text());
    }
  }
  void forget_token() {
    std::lock_guard guard(mutex_);
    forget_token_locked();
  }

 private:
  void forget_token_locked() {
    std::error_code ignored;
    if (!options_.token_file.empty()) std::filesystem::remove(options_.token_file, ignored);
  }

  GDBusConnection* bus_;  // owned
  PortalKeystrokesOptions options_;
  std::mutex mutex_;
};

void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
  *static_cast<bool*>(data) = true;
}

class PortalSession final : public KeystrokeSession {
 public:
  PortalSession(std::shared_ptr<Portal> portal, const std::string& owner, std::string handle)
      : portal_(std::move(portal)), handle_(std::move(handle)), context_(g_main_context_new()) {
    // Heard in a context of the session's own, looked at before each key.
    g_main_context_push_thread_default(context_);
    closed_subscription_ =
        g_dbus_connection_signal_subscribe(portal_->bus(), owner.c_str(), session_interface, "Closed", handle_.c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, &closed_, nullptr);
    g_main_context_pop_thread_default(context_);
  }

  ~PortalSession() override {
    if (!closed()) {
      for (std::uint32_t sym : std::set<std::uint32_t>(held_)) (void)key(sym, false);
      GVariant* reply =
          g_dbus_connection_call_sync(portal_->bus(), portal_name, handle_.c_str(), session_interface, "Close",
                                      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, portal_->options().answer_ms, nullptr,
                                      nullptr);
      if (reply != nullptr) g_variant_unref(reply);
    }
    g_dbus_connection_signal_unsubscribe(portal_->bus(), closed_subscription_);
    // Callbacks already queued for the subscription run here, before `closed_` goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }

  const std::string& handle() const { return handle_; }

  // Whether the desktop ended the session (the user revoked the grant, or
  // the portal went away); the grant is dropped, so the next delivery asks.
  bool closed() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    if (closed_ && !told_closed_) {
      told_closed_ = true;
      portal_->forget_token();
      log::warn(target, "keystrokes: the desktop ended the remote-desktop session");
    }
    return closed_;
  }

  std::expected<void, std::string> paste_modifier_down() override { return key(control_keysym, true); }
  std::expected<void, std::string> paste_modifier_up() override { return key(control_keysym, false); }
  std::expected<void, std::string> click_paste_key() override {
    if (auto down = key(v_keysym, true); !down) return down;
    return key(v_keysym, false);
  }

  std::expected<void, std::string> enter_text(std::string_view character) override {
    if (character.empty()) return {};
    const auto c = transforms::unicode::decode(character, 0);
    const std::uint32_t sym = keysym_of_character(c.cp);
    const auto code_point = static_cast<std::uint32_t>(c.cp);
    if (sym == 0) {
      only_character_refused_ = true;
      return std::unexpected(fmt::format("no key can carry the character U+{:04X}", code_point));
    }
    if (auto down = key(sym, true); !down) {
      only_character_refused_ = down.error() != keyboard_refused_text;
      if (only_character_refused_) return std::unexpected(fmt::format("the desktop refused the key for U+{:04X}", code_point));
      return down;
    }
    return key(sym, false);
  }

  bool only_character_refused() const override { return only_character_refused_; }

 private:
  // One key, answered by the portal before the next goes, as XSync does on X11.
  std::expected<void, std::string> key(std::uint32_t sym, bool down) {
    if (closed()) return std::unexpected(std::string(keyboard_refused_text));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        portal_->bus(), portal_name, portal_path, remote_desktop_interface, "NotifyKeyboardKeysym",
        g_variant_new("(o@a{sv}iu)", handle_.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                      static_cast<gint32>(sym), down ? 1u : 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, portal_->options().answer_ms, nullptr, &error);
    if (reply == nullptr) {
      const std::string reason = portal_error_text(error);
      // The portal's Closed comes before its refusal of a key on the closed session.
      if (closed()) return std::unexpected(std::string(keyboard_refused_text));
      return std::unexpected("the desktop portal refused the synthetic key event: " + reason);
    }
    g_variant_unref(reply);
    if (down) {
      held_.insert(sym);
    } else {
      held_.erase(sym);
    }
    return {};
  }

  std::shared_ptr<Portal> portal_;
  std::string handle_;
  GMainContext* context_;
  guint closed_subscription_ = 0;
  bool closed_ = false;
  bool told_closed_ = false;
  bool only_character_refused_ = false;
  std::set<std::uint32_t> held_;
};

class PortalKeystrokes final : public Keystrokes {
 public:
  explicit PortalKeystrokes(std::shared_ptr<Portal> portal) : portal_(std::move(portal)) {}

  // The desktop maps each keysym itself: nothing of the user's keyboard is ever bound.
  void put_back_bindings(bool) override {}

  std::expected<std::unique_ptr<KeystrokeSession>, std::string> start() override {
    auto owner = portal_->owner();
    if (!owner) return std::unexpected(owner.error());
    const auto quick = std::chrono::milliseconds(portal_->options().answer_ms);
    auto ask = [&](const char* method, const std::function<GVariant*(const std::string&)>& make,
                   std::chrono::milliseconds limit) {
      return portal_request(
          {.bus = portal_->bus(), .sender = *owner, .interface = remote_desktop_interface, .method = method,
           .limit = limit},
          make);
    };

    auto created = ask("CreateSession", [](const std::string& token) {
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      g_variant_builder_add(&options, "{sv}", "session_handle_token",
                            g_variant_new_string(fresh_portal_token().c_str()));
      return g_variant_new("(a{sv})", &options);
    }, quick);
    if (!created) return std::unexpected(created.error().text);
    std::string handle;
    if (GVariant* value = g_variant_lookup_value(*created, "session_handle", nullptr); value != nullptr) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        handle = g_variant_get_string(value, nullptr);
      g_variant_unref(value);
    }
    g_variant_unref(*created);
    if (handle.empty() || !g_variant_is_object_path(handle.c_str())) {
      return std::unexpected(std::string("the desktop portal made no remote-desktop session"));
    }
    // From here on the session closes itself on every way out.
    auto session = std::make_unique<PortalSession>(portal_, *owner, handle);

    const std::optional<std::string> kept = portal_->kept_token();
    auto selected = ask("SelectDevices", [&](const std::string& token) {
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(keyboard_device));
      g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(persist_until_revoked));
      if (kept) g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(kept->c_str()));
      return g_variant_new("(oa{sv})", handle.c_str(), &options);
    }, quick);
    if (!selected) return refused(selected.error());
    g_variant_unref(*selected);

    auto started = ask("Start", [&](const std::string& token) {
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      return g_variant_new("(osa{sv})", handle.c_str(), "", &options);
    }, std::chrono::milliseconds(portal_->options().consent_ms));
    if (!started) return refused(started.error());
    guint32 devices = 0;
    const bool named_devices = g_variant_lookup(*started, "devices", "u", &devices);
    const gchar* token = nullptr;
    const bool granted_for_good = g_variant_lookup(*started, "restore_token", "&s", &token);
    // The token it was offered is spent: a session keeps the grant only through the new one.
    if (granted_for_good) {
      portal_->keep_token(token);
    } else {
      portal_->forget_token();
    }
    g_variant_unref(*started);
    if (!named_devices || (devices & keyboard_device) == 0) {
      portal_->forget_token();
      return refused({PortalRefusal::Kind::refused, "the desktop granted no keyboard"});
    }
    if (!kept || !granted_for_good) {
      log::info(target, "keystrokes: the desktop granted its remote-desktop keyboard{}",
                granted_for_good ? ", and keeps the grant" : " for this session only");
    }
    return session;
  }

 private:
  std::unexpected<std::string> refused(const PortalRefusal& refusal) {
    using Kind = PortalRefusal::Kind;
    log::warn(target, "keystrokes: no remote-desktop keyboard: {}", refusal.text);
    if (refusal.kind == Kind::call_failed || refusal.kind == Kind::unanswered) return std::unexpected(refusal.text);
    portal_->forget_token();
    return std::unexpected(std::string(keyboard_refused_text));
  }

  std::shared_ptr<Portal> portal_;
};

}  // namespace

std::expected<std::shared_ptr<Keystrokes>, std::string> open_portal_keystrokes(PortalKeystrokesOptions options) {
  auto bus = open_portal_bus(options.bus_address);
  if (!bus) return std::unexpected(bus.error());
  auto portal = std::make_shared<Portal>(*bus, std::move(options));
  const int answer_ms = portal->options().answer_ms;
  const auto version = portal_property(portal->bus(), "version", answer_ms);
  if (!version) return std::unexpected(std::string("no desktop portal offers remote-desktop keys"));
  if (*version < persisting_version) {
    return std::unexpected(fmt::format(
        "the desktop portal's remote desktop is version {}, which would ask at every dictation", *version));
  }
  const auto types = portal_property(portal->bus(), "AvailableDeviceTypes", answer_ms);
  if (!types || (*types & keyboard_device) == 0) {
    return std::unexpected(std::string("the desktop portal's remote desktop lends no keyboard"));
  }
  return std::make_shared<PortalKeystrokes>(std::move(portal));
}

}  // namespace zidivar_lib::platform
