// The script bridge: every call a page makes arrives here on the main thread,
// is admitted by the calling window's permissions, and is answered once,
// through the reply of the message that carried it, so no other page sees it.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "bridge_scripts.h"
#include "command_table.h"
#include "lib/dispatch.h"
#include "lib/json_bounded.h"
#include "lib/log.h"
#include "lib/threads.h"
#include "platform/gtk_shell_impl.h"

namespace zidivar_lib::platform {
namespace {

constexpr std::string_view target = "zidivar_lib::platform";
using json = nlohmann::ordered_json;

std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The page's pending promise: the page that asked and the reply it holds.
// Answered at most once, on the main thread, and only while that page is
// still the one in its view: a reply that comes back after a reload or after
// its window closed is dropped unanswered.
class PendingReply {
 public:
  PendingReply(std::shared_ptr<ShellLife> shell, std::shared_ptr<PageLife> page, WebKitScriptMessageReply* reply,
               JSCContext* context)
      : shell_(std::move(shell)), page_(std::move(page)), document_(page_->document), id_(page_->hold(reply, context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    // Never answered: WebKit's reply is released on the main thread, unless
    // its window has settled it already.
    if (!answered_) shell_->post([page = page_, id = id_] { page->take(id); });
  }
  // Main thread. False when the page that asked is gone.
  bool page_present() const { return !page_->closed && page_->document == document_; }
  void answer(const std::string& envelope) {
    if (std::exchange(answered_, true)) return;
    const std::unique_ptr<ScriptReplyHold> held = page_->take(id_);
    if (!held) return;  // its window closed first and settled it
    if (!page_present()) {
      log::info(target, "shell: dropped a reply whose page was reloaded or closed");
      return;
    }
    JSCValue* value = jsc_value_new_string(held->context, envelope.c_str());
    webkit_script_message_reply_return_value(held->reply, value);
    g_object_unref(value);
  }

 private:
  std::shared_ptr<ShellLife> shell_;
  std::shared_ptr<PageLife> page_;
  std::uint64_t document_;
  std::uint64_t id_;
  bool answered_ = false;
};

// The value is moved into the envelope: a History of thousands of rows is
// not copied once more on the main thread.
std::string envelope(Reply&& reply) {
  switch (reply.kind) {
    case Reply::Kind::value:
      return json_text(json{{"ok", true}, {"value", std::move(reply.json)}});
    case Reply::Kind::bytes:  // held for the page to fetch: see responder_for
    case Reply::Kind::refusal:
      break;
  }
  return json_text(json{{"ok", false}, {"error", reply.json}});
}

}  // namespace

std::string reply_too_large_text(std::size_t bytes) {
  return fmt::format("ZidiVar's answer was too large for this window to take ({} MB), so it was not shown.",
                     (bytes + 999'999) / 1'000'000);
}

ScriptReplyHold::ScriptReplyHold(WebKitScriptMessageReply* held, JSCContext* in)
    : reply(webkit_script_message_reply_ref(held)), context(JSC_CONTEXT(g_object_ref(in))) {}

ScriptReplyHold::~ScriptReplyHold() {
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

std::uint64_t PageLife::hold(WebKitScriptMessageReply* reply, JSCContext* context) {
  const std::uint64_t id = ++replies_made;
  replies.emplace(id, std::make_unique<ScriptReplyHold>(reply, context));
  return id;
}

std::unique_ptr<ScriptReplyHold> PageLife::take(std::uint64_t id) {
  auto found = replies.find(id);
  if (found == replies.end()) return nullptr;
  std::unique_ptr<ScriptReplyHold> held = std::move(found->second);
  replies.erase(found);
  return held;
}

void PageLife::close() {
  closed = true;
  for (std::size_t n = replies.size(); n > 0; --n)
    log::info(target, "shell: dropped a reply whose page was reloaded or closed");
  replies.clear();
}

namespace {

// What goes back as the reply itself. A refusal stands in for an envelope
// over the bound, and a large one is held for the page to fetch from our own
// scheme: text of many megabytes never becomes a script value in this process.
std::string deliverable(GtkShell::Impl& shell, std::string text) {
  if (text.size() > max_reply_bytes) {
    log::warn(target, "shell: refused to hand a page a reply of {} bytes", text.size());
    return json_text(json{{"ok", false}, {"error", reply_too_large_text(text.size())}});
  }
  if (text.size() <= inline_reply_bytes) return text;
  return json_text(json{{"ok", true}, {"fetchEnvelope", shell.hold_reply(Bytes(text.begin(), text.end()))}});
}

Responder responder_for(GtkShell::Impl& shell, ShellWindow& window, WebKitScriptMessageReply* reply, JSCValue* value) {
  auto pending = std::make_shared<PendingReply>(shell.life, window.page_life(), reply, jsc_value_get_context(value));
  // A reply may come from any thread, even after the shell is gone; the page
  // hears it on the main thread, and only while the shell exists.
  return Responder([&shell, life = shell.life, pending](Reply answer) {
    if (answer.kind == Reply::Kind::bytes) {
      // The reply itself carries only JSON-like values, so raw bytes are held
      // for the asking page to fetch once from our own scheme, as they are.
      life->post([&shell, pending, bytes = std::make_shared<Bytes>(std::move(answer.bytes))] {
        if (!pending->page_present()) return pending->answer({});
        pending->answer(json_text(json{{"ok", true}, {"fetch", shell.hold_reply(std::move(*bytes))}}));
      });
      return;
    }
    life->post([&shell, pending, text = envelope(std::move(answer))]() mutable {
      if (!pending->page_present()) return pending->answer({});
      pending->answer(deliverable(shell, std::move(text)));
    });
  });
}

template <class T>
void settle(Responder& responder, const ShellResult<T>& result) {
  if (!result) {
    responder.reject(result.error());
  } else if constexpr (std::is_void_v<T>) {
    responder.resolve(nullptr);
  } else if constexpr (std::is_same_v<T, Position> || std::is_same_v<T, Size>) {
    responder.resolve(to_json(*result));
  } else {
    responder.resolve(*result);
  }
}

void settle_monitor(Responder& responder, const ShellResult<std::optional<Monitor>>& result) {
  if (!result) {
    responder.reject(result.error());
  } else {
    responder.resolve(*result ? to_json(**result) : json(nullptr));
  }
}

SaveDialogOptions save_options(const json& options) {
  SaveDialogOptions dialog;
  if (!options.is_object()) return dialog;
  if (options.contains("title") && options["title"].is_string()) dialog.title = options["title"].get<std::string>();
  if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
    const std::filesystem::path path = options["defaultPath"].get<std::string>();
    dialog.proposed_name = path.filename().string();
    if (path.has_parent_path() && path.is_absolute()) dialog.start_folder = path.parent_path();
  }
  if (options.contains("filters") && options["filters"].is_array()) {
    for (const auto& filter : options["filters"]) {
      if (!filter.is_object() || !filter.contains("name") || !filter["name"].is_string()) continue;
      FileFilter entry{.name = filter["name"].get<std::string>(), .extensions = {}};
      if (filter.contains("extensions") && filter["extensions"].is_array()) {
        for (const auto& ext : filter["extensions"]) {
          if (ext.is_string()) entry.extensions.push_back(ext.get<std::string>());
        }
      }
      dialog.filters.push_back(std::move(entry));
    }
  }
  return dialog;
}

void window_operation(GtkShell::Impl& shell, ShellWindow& window, const std::string& command, std::string_view op,
                      const json& args, Responder& responder) {
  // A page works on its own window only; which one it is comes from the
  // view that sent the call, never from the call's arguments.
  using Action = ShellResult<> (ShellWindow::*)();
  static constexpr std::pair<std::string_view, Action> actions[] = {
      {"close", &ShellWindow::request_close},     {"show", &ShellWindow::show},
      {"hide", &ShellWindow::hide},               {"set_focus", &ShellWindow::set_focus},
      {"minimize", &ShellWindow::minimize},       {"unminimize", &ShellWindow::unminimize},
      {"toggle_maximize", &ShellWindow::toggle_maximize}, {"start_dragging", &ShellWindow::start_dragging},
  };
  using Query = ShellResult<bool> (ShellWindow::*)();
  static constexpr std::pair<std::string_view, Query> queries[] = {
      {"is_maximized", &ShellWindow::is_maximized}, {"is_minimized", &ShellWindow::is_minimized},
      {"is_visible", &ShellWindow::is_visible},     {"is_focused", &ShellWindow::is_focused},
  };
  for (const auto& [name, action] : actions) {
    if (op == name) return settle(responder, (window.*action)());
  }
  for (const auto& [name, query] : queries) {
    if (op == name) return settle(responder, (window.*query)());
  }
  if (op == "internal_toggle_maximize") {
    // A drag region's double press means nothing on a window of fixed size.
    if (!window.record().resizable) return settle(responder, ShellResult<>{});
    return settle(responder, window.toggle_maximize());
  }
  if (op == "set_always_on_top") {
    if (!args.contains("value") || !args["value"].is_boolean()) {
      return (void)responder.reject(invalid_args_text("value", command, "expected a boolean"));
    }
    return settle(responder, window.set_always_on_top(args["value"].get<bool>()));
  }
  if (op == "set_position") {
    for (const char* key : {"x", "y"}) {
      if (!args.contains(key) || !args[key].is_number_integer()) {
        return (void)responder.reject(invalid_args_text(key, command, "expected a whole number of pixels"));
      }
    }
    return settle(responder, window.set_position({args["x"].get<std::int32_t>(), args["y"].get<std::int32_t>()}));
  }
  if (op == "is_resizable") return settle(responder, ShellResult<bool>(window.record().resizable));
  if (op == "is_decorated") return settle(responder, ShellResult<bool>(window.record().decorations));
  if (op == "is_always_on_top") return settle(responder, ShellResult<bool>(window.record().always_on_top));
  if (op == "title") return settle(responder, ShellResult<std::string>(window.record().title));
  if (op == "outer_position") return settle(responder, window.outer_position());
  if (op == "inner_position") return settle(responder, window.inner_position());
  if (op == "outer_size") return settle(responder, window.outer_size());
  if (op == "inner_size") return settle(responder, window.inner_size());
  if (op == "scale_factor") return settle(responder, window.scale_factor());
  if (op == "current_monitor") return settle_monitor(responder, window.current_monitor());
  if (op == "primary_monitor") return settle_monitor(responder, shell.primary_monitor());
  if (op == "cursor_position") return settle(responder, shell.cursor_position());
  if (op == "available_monitors") {
    auto monitors = shell.available_monitors();
    if (!monitors) return (void)responder.reject(monitors.error());
    json list = json::array();
    for (const Monitor& monitor : *monitors) list.push_back(to_json(monitor));
    return (void)responder.resolve(std::move(list));
  }
  responder.reject(fmt::format("{} is not available in this shell", command));
}

constexpr std::size_t max_event_name_bytes = 200;

void event_operation(GtkShell::Impl& shell, ShellWindow& window, const std::string& command, std::string_view op,
                     const json& args, Responder& responder) {
  if (!args.contains("event") || !args["event"].is_string()) {
    return (void)responder.reject(invalid_args_text("event", command, "expected the event's name"));
  }
  // Longer than any event the program has: a page could otherwise park
  // names of any size in the window's listener table.
  if (args["event"].get_ref<const std::string&>().size() > max_event_name_bytes) {
    return (void)responder.reject(invalid_args_text("event", command, "the event's name is too long"));
  }
  const std::string event = args["event"].get<std::string>();
  if (op == "listen" || op == "unlisten") {
    if (!args.contains("id") || !args["id"].is_number_integer()) {
      return (void)responder.reject(invalid_args_text("id", command, "expected the listener's number"));
    }
    const auto id = args["id"].get<std::int64_t>();
    if (op == "listen") {
      window.listening[event].insert(id);
    } else if (auto it = window.listening.find(event); it != window.listening.end()) {
      it->second.erase(id);
      if (it->second.empty()) window.listening.erase(it);
    }
    return (void)responder.resolve(id);
  }
  // The shell's own notifications come from the shell alone.
  if (event.starts_with("shell://")) {
    return (void)responder.reject(invalid_args_text("event", command, "the shell's own events cannot be sent by a page"));
  }
  const json payload = args.value("payload", json(nullptr));
  if (op == "emit") return settle(responder, shell.emit(event, payload));
  if (op == "emit_to") {
    if (!args.contains("target") || !args["target"].is_string()) {
      return (void)responder.reject(invalid_args_text("target", command, "expected a window label"));
    }
    return settle(responder, shell.emit_to(args["target"].get<std::string>(), event, payload));
  }
  responder.reject(fmt::format("{} is not available in this shell", command));
}

void shell_operation(GtkShell::Impl& shell, ShellWindow& window, Invocation invocation,
                     const shell_config::Admission& admission) {
  const std::string& command = invocation.command;
  const std::string_view rest = std::string_view(command).substr(std::string_view("plugin:").size());
  const std::size_t bar = rest.find('|');
  const std::string_view group = rest.substr(0, bar);
  const std::string_view op = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  Responder& responder = invocation.responder;
  static const json no_args = json::object();
  const json* args_ptr = std::get_if<json>(&invocation.body);
  const json& args = args_ptr != nullptr && args_ptr->is_object() ? *args_ptr : no_args;

  if (group == "window") return window_operation(shell, window, command, op, args, responder);
  if (group == "event") return event_operation(shell, window, command, op, args, responder);
  if (group == "app") {
    const shell_config::PackageInfo& package = shell.shell_config.package;
    if (op == "name") return (void)responder.resolve(package.product_name);
    if (op == "version") return (void)responder.resolve(package.version);
    if (op == "identifier") return (void)responder.resolve(package.identifier);
  }
  if (group == "opener" && op == "open_url") {
    if (!args.contains("url") || !args["url"].is_string()) {
      return (void)responder.reject(invalid_args_text("url", command, "expected the address as text"));
    }
    const std::string url = args["url"].get<std::string>();
    if (auto allowed = shell_config::admit_link(admission.scopes, url); !allowed) {
      log::info(target, "opener: refused an address from the {} window", window.label());
      return (void)responder.reject(allowed.error());
    }
    return settle(responder, shell.open_url(url));
  }
  if (group == "dialog" && op == "save") {
    show_save_dialog(save_options(args.value("options", json::object())), window.gtk_window(),
                     [responder](std::optional<std::filesystem::path> chosen) mutable {
                       responder.resolve(chosen ? json(chosen->string()) : json(nullptr));
                     });
    return;
  }
  if (group == "global-shortcut") {
    if (shell.handlers.global_shortcut_operation) {
      return shell.handlers.global_shortcut_operation(shell, std::move(invocation));
    }
    return (void)responder.reject("system-wide shortcuts are not connected in this build");
  }
  responder.reject(fmt::format("{} is not available in this shell", command));
}

}  // namespace

std::vector<std::string> interface_scripts(std::string_view label, std::string_view bridge_token) {
  std::vector<std::string> scripts;
  // The files are named so that their order is the injection order.
  for (const auto& [name, text] : build_data::bridge_scripts) {
    std::string script(text);
    for (const auto& [marker, value] : {std::pair{std::string_view("__WINDOW_LABEL__"), label},
                                        std::pair{std::string_view("__BRIDGE_TOKEN__"), bridge_token}}) {
      if (const auto at = script.find(marker); at != std::string::npos) {
        script.replace(at, marker.size(), json(std::string(value)).dump());
      }
    }
    scripts.push_back(std::move(script));
  }
  return scripts;
}

namespace {

// The largest message any command's row allows; a longer one is refused unread.
constexpr std::size_t largest_message_bytes = [] {
  std::size_t most = default_max_message_bytes;
  for (const CommandRow& row : command_table::commands) most = std::max(most, row.max_message_bytes);
  return most;
}();

std::size_t message_cap_of(std::string_view command) {
  for (const CommandRow& row : command_table::commands)
    if (row.name == command) return row.max_message_bytes;
  return default_max_message_bytes;
}

}  // namespace

void handle_page_message(GtkShell::Impl& shell, ShellWindow& window, JSCValue* value,
                         WebKitScriptMessageReply* reply) {
  Responder responder = responder_for(shell, window, reply, value);

  // Only pages served by our own scheme may speak to the core.
  const bool own = is_own_page(webkit_web_view_get_uri(window.web_view()));
  if (!own) {
    log::warn(target, "shell: refused a call from a page outside the program in the {} window", window.label());
  }

  // Bounded before it is parsed: any page can post, and a message nested
  // deep enough would otherwise exhaust the main thread's stack.
  json message;
  std::size_t message_size = 0;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    message_size = std::strlen(text);
    const std::size_t cap = own ? largest_message_bytes : default_max_message_bytes;
    if (message_size <= cap) {
      if (auto parsed = parse_json_bounded(text)) message = std::move(*parsed);
    }
    g_free(text);
  }
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    if (message_size > default_max_message_bytes) log::warn(target, "shell: refused a message of {} bytes", message_size);
    responder.reject("the shell could not read this call");
    return;
  }
  // Only the top frame's interface knows the token: a frame inside the page posts without it.
  const auto token = message.find("token");
  if (token == message.end() || !token->is_string() ||
      token->get_ref<const std::string&>() != window.bridge_token()) {
    log::warn(target, "shell: refused a call from a frame inside the {} window's page", window.label());
    responder.reject("the shell could not read this call");
    return;
  }
  if (message_size > message_cap_of(message["cmd"].get_ref<const std::string&>())) {
    log::warn(target, "shell: refused a message of {} bytes, more than its command allows", message_size);
    responder.reject("the shell could not read this call");
    return;
  }
  Invocation invocation{.command = message["cmd"].get<std::string>(), .body = json::object(),
                        .window_label = window.label(), .responder = responder};
  if (message.contains("bytes") && message["bytes"].is_string()) {
    gsize length = 0;
    guchar* raw = g_base64_decode(message["bytes"].get_ref<const std::string&>().c_str(), &length);
    invocation.body = Bytes(raw, raw + length);
    g_free(raw);
  } else if (message.contains("args")) {
    invocation.body = std::move(message["args"]);
  }

  auto admission = shell.shell_config.permissions.admit(invocation.command, window.label(), own);
  if (!admission) {
    log::debug(target, "shell: refused {} from the {} window", invocation.command, window.label());
    responder.reject(admission.error());
    return;
  }
  if (shell_config::is_shell_operation(invocation.command)) {
    shell_operation(shell, window, std::move(invocation), *admission);
    return;
  }
  const std::string command = invocation.command;
  const bool known = shell.handlers.dispatch && shell.handlers.dispatch(shell, std::move(invocation));
  if (!known) responder.reject(command_not_found_text(command));
}

}  // namespace zidivar_lib::platform
