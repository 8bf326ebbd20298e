// The window in front, read from the X server over XCB: XCB answers each
// request with its own error, so a window that closes while it is being read
// costs one failed reply here and never reaches the process-wide Xlib error
// handler that GDK and the shortcut thread share.
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/foreground.h"

namespace zidivar_lib::platform {
namespace {

template <class T>
struct Freed {
  T* p = nullptr;
  explicit Freed(T* reply) : p(reply) {}
  ~Freed() { std::free(p); }
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// One property of a window, as raw bytes; none when the window has no such
// property or is gone.
struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> words() const {
    std::vector<std::uint32_t> out(bytes.size() / 4);
    if (format == 32 && !out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
};

// The program's name from the process table: the executable's file name;
// where that link is not ours to read, the name it was started by.
std::optional<std::string> program_of(std::uint32_t pid) {
  const std::filesystem::path proc = std::filesystem::path("/proc") / std::to_string(pid);
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink(proc / "exe", error);
  if (!error && !exe.filename().empty()) {
    std::string name = exe.filename().string();
    constexpr std::string_view deleted = " (deleted)";
    if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
    return name;
  }
  std::ifstream cmdline(proc / "cmdline", std::ios::binary);
  std::string first;
  if (cmdline && std::getline(cmdline, first, '\0') && !first.empty()) {
    const std::string name = std::filesystem::path(first).filename().string();
    if (!name.empty()) return name;
  }
  std::ifstream comm(proc / "comm");
  std::string name;
  if (comm && std::getline(comm, name) && !name.empty()) return name;
  return std::nullopt;
}

// A program run by an interpreter shows the interpreter's file; its window's
// instance name says which program it is.
bool interpreter(std::string_view name) {
  for (std::string_view prefix : {"python", "perl", "ruby", "node", "java", "gjs", "bash", "sh"}) {
    if (name.starts_with(prefix) &&
        (name.size() == prefix.size() || name[prefix.size()] == '.' || std::isdigit(static_cast<unsigned char>(name[prefix.size()]))))
      return true;
  }
  return false;
}

std::string host_name() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
  return buffer.data();
}

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return type != nullptr && std::string_view(type) == "wayland";
}

class X11Foreground final : public Foreground {
 public:
  X11Foreground(std::optional<std::string> display, bool on_xwayland)
      : display_(std::move(display)), on_xwayland_(on_xwayland) {}
  ~X11Foreground() override {
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }

  bool can_tell() override {
    if (!on_xwayland_ && wayland_session()) return false;
    std::lock_guard guard(mutex_);
    return connect().has_value();
  }

  std::expected<std::optional<WindowInFront>, std::string> in_front() override {
    if (!on_xwayland_ && wayland_session()) {
      return std::unexpected(std::string("a Wayland desktop does not say which window is in front"));
    }
    std::lock_guard guard(mutex_);
    if (auto connected = connect(); !connected) return std::unexpected(connected.error());
    // A window that closes between two questions spoils one reading; the next is whole.
    for (int attempt = 0;; ++attempt) {
      bool vanished = false;
      auto read = read_front(vanished);
      if (!vanished || attempt == 1) return read;
    }
  }

 private:
  std::expected<void, std::string> connect() {
    if (connection_ != nullptr && xcb_connection_has_error(connection_) == 0) return {};
    if (connection_ != nullptr) {
      xcb_disconnect(connection_);
      connection_ = nullptr;
    }
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(display_ ? display_->c_str() : nullptr, &screen_number);
    if (xcb_connection_has_error(c) != 0) {
      xcb_disconnect(c);
      return std::unexpected(std::string("no X display to ask which window is in front"));
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
      xcb_disconnect(c);
      return std::unexpected(std::string("the X display has no such screen"));
    }
    connection_ = c;
    root_ = screens.data->root;
    net_active_window_ = atom("_NET_ACTIVE_WINDOW");
    supporting_wm_check_ = atom("_NET_SUPPORTING_WM_CHECK");
    net_wm_pid_ = atom("_NET_WM_PID");
    wm_state_ = atom("WM_STATE");
    net_wm_window_type_ = atom("_NET_WM_WINDOW_TYPE");
    type_dock_ = atom("_NET_WM_WINDOW_TYPE_DOCK");
    type_desktop_ = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    host_ = host_name();
    return {};
  }

  xcb_atom_t atom(const char* name) {
    Freed reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  std::optional<Property> property(xcb_window_t window, xcb_atom_t name, bool& vanished) {
    xcb_generic_error_t* error = nullptr;
    Freed reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), &error));
    if (error != nullptr) {
      vanished = vanished || error->error_code == XCB_WINDOW;
      std::free(error);
      return std::nullopt;
    }
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    Property out{.type = reply->type, .format = reply->format, .bytes = {}};
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.p));
    out.bytes.assign(data, data + xcb_get_property_value_length(reply.p));
    return out;
  }

  // The window's parent; none at the root or when the window is gone.
  std::optional<xcb_window_t> parent_of(xcb_window_t window, bool& vanished) {
    xcb_generic_error_t* error = nullptr;
    Freed reply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), &error));
    if (error != nullptr) {
      vanished = vanished || error->error_code == XCB_WINDOW;
      std::free(error);
      return std::nullopt;
    }
    if (!reply || reply->parent == XCB_WINDOW_NONE) return std::nullopt;
    return reply->parent;
  }

  std::vector<xcb_window_t> children_of(xcb_window_t window) {
    Freed reply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    if (!reply) return {};
    const xcb_window_t* kids = xcb_query_tree_children(reply.p);
    return {kids, kids + xcb_query_tree_children_length(reply.p)};
  }

  // The window manager's own window, as it names it on the root; none without one.
  xcb_window_t window_manager_window(bool& vanished) {
    const auto named = property(root_, supporting_wm_check_, vanished);
    const auto words = named ? named->words() : std::vector<std::uint32_t>{};
    return words.empty() ? xcb_window_t{XCB_WINDOW_NONE} : words[0];
  }

  // The top-level window under the pointer; none over the bare desktop.
  xcb_window_t window_under_pointer() {
    Freed reply(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    return reply && reply->same_screen ? reply->child : xcb_window_t{XCB_WINDOW_NONE};
  }

  bool is_client(xcb_window_t window, bool& vanished) { return property(window, wm_state_, vanished).has_value(); }

  // The application's top-level window that `window` lies in or frames: an
  // ancestor carrying WM_STATE, else one of the frame's own children.
  std::optional<xcb_window_t> client_of(xcb_window_t window, bool& vanished) {
    xcb_window_t top = window;
    for (xcb_window_t w = window; w != root_;) {
      if (is_client(w, vanished)) return w;
      top = w;
      auto parent = parent_of(w, vanished);
      if (!parent) return std::nullopt;
      w = *parent;
    }
    if (top == root_) return std::nullopt;
    std::vector<xcb_window_t> level = children_of(top);
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
      std::vector<xcb_window_t> next;
      for (xcb_window_t w : level) {
        if (is_client(w, vanished)) return w;
        for (xcb_window_t c : children_of(w)) next.push_back(c);
      }
      level = std::move(next);
    }
    return top;
  }

  std::expected<std::optional<WindowInFront>, std::string> read_front(bool& vanished) {
    xcb_window_t client = XCB_WINDOW_NONE;
    const auto active = property(root_, net_active_window_, vanished);
    const auto named = active ? active->words() : std::vector<std::uint32_t>{};
    if (!named.empty() && named[0] != XCB_WINDOW_NONE) client = named[0];

    Freed focus_reply(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    const xcb_window_t focus = focus_reply ? focus_reply->focus : xcb_window_t{XCB_WINDOW_NONE};
    const bool focus_is_window = focus != XCB_WINDOW_NONE && focus != XCB_INPUT_FOCUS_POINTER_ROOT && focus != root_;

    if (client == XCB_WINDOW_NONE) {
      // A window manager that keeps the property and sets it to none says
      // nothing is in front, wherever it parked the keyboard meanwhile.
      if (active) return std::optional<WindowInFront>();
      // With the focus on the root (or following the pointer) keys go to the
      // window under the pointer; with no focus at all they go nowhere.
      xcb_window_t keyboard = focus_is_window ? focus : xcb_window_t{XCB_WINDOW_NONE};
      if (!focus_is_window && focus != XCB_WINDOW_NONE) keyboard = window_under_pointer();
      // A window manager parks the keyboard on its own window when no
      // application has it (openbox on the one it names on the root).
      if (keyboard != XCB_WINDOW_NONE && keyboard == window_manager_window(vanished)) keyboard = XCB_WINDOW_NONE;
      if (keyboard == XCB_WINDOW_NONE) return std::optional<WindowInFront>();
      auto found = client_of(keyboard, vanished);
      if (!found) return std::unexpected(std::string("the window with the keyboard has gone"));
      client = *found;
    }

    WindowInFront front;
    front.window = client;
    front.focus = client;
    front.frame = client;
    // The focus window counts only when it lies inside the application's window.
    for (xcb_window_t w = focus; focus_is_window && w != root_;) {
      if (w == client) {
        front.focus = focus;
        break;
      }
      auto parent = parent_of(w, vanished);
      if (!parent) break;
      w = *parent;
    }
    for (xcb_window_t w = client; w != root_;) {
      auto parent = parent_of(w, vanished);
      if (!parent) {
        if (vanished) return std::unexpected(std::string("the window in front closed while it was read"));
        break;
      }
      if (*parent == root_) {
        front.frame = w;
        break;
      }
      w = *parent;
    }

    if (auto pid = property(client, net_wm_pid_, vanished); pid && !pid->words().empty()) {
      // A process number means nothing on another machine's process table.
      const auto machine = property(client, XCB_ATOM_WM_CLIENT_MACHINE, vanished);
      const std::string host = machine ? std::string(machine->bytes.begin(), machine->bytes.end()) : host_;
      if (host.c_str() == host_) front.process = pid->words()[0];
    }
    if (auto wm_class = property(client, XCB_ATOM_WM_CLASS, vanished)) {
      // Two texts, each ended by a NUL: the instance name, then the class.
      const std::string both(wm_class->bytes.begin(), wm_class->bytes.end());
      const std::string instance = both.substr(0, both.find('\0'));
      const auto second = both.find('\0');
      if (second != std::string::npos) {
        std::string cls = both.substr(second + 1);
        if (auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
        if (!cls.empty()) front.window_class = cls;
      }
      if (!instance.empty()) front.program = instance;
    }
    if (front.process) {
      auto program = program_of(*front.process);
      if (program && !(front.program && interpreter(*program))) front.program = std::move(program);
    }
    if (auto types = property(client, net_wm_window_type_, vanished)) {
      for (std::uint32_t type : types->words()) {
        if (type == type_dock_) front.role = WindowInFront::Role::panel;
        if (type == type_desktop_) front.role = WindowInFront::Role::desktop;
      }
    }
    if (vanished) return std::unexpected(std::string("the window in front closed while it was read"));
    return front;
  }

  std::optional<std::string> display_;
  // Asked knowingly on a Wayland session, for XWayland's own windows.
  bool on_xwayland_ = false;
  std::mutex mutex_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t net_active_window_ = XCB_ATOM_NONE;
  xcb_atom_t supporting_wm_check_ = XCB_ATOM_NONE;
  xcb_atom_t net_wm_pid_ = XCB_ATOM_NONE;
  xcb_atom_t wm_state_ = XCB_ATOM_NONE;
  xcb_atom_t net_wm_window_type_ = XCB_ATOM_NONE;
  xcb_atom_t type_dock_ = XCB_ATOM_NONE;
  xcb_atom_t type_desktop_ = XCB_ATOM_NONE;
  std::string host_;
};

}  // namespace

std::shared_ptr<Foreground> make_x11_foreground(std::optional<std::string> display) {
  return std::make_shared<X11Foreground>(std::move(display), /*on_xwayland=*/false);
}

std::shared_ptr<Foreground> make_xwayland_foreground(std::optional<std::string> display) {
  return std::make_shared<X11Foreground>(std::move(display), /*on_xwayland=*/true);
}

}  // namespace zidivar_lib::platform
