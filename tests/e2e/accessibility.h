#pragma once
// The program's pages as a screen reader sees them: WebKit publishes every
// page's controls on the accessibility bus, so a test can find a button by
// its name and press it, with no knowledge of the page's layout. libatspi is
// loaded at run time (only these tests need it), through the few calls used.
#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace zidivar_test {

class Accessibility {
 public:
  // Connects to the accessibility bus of this display and session bus. The
  // library keeps its first connection for the process's life, so one
  // process reads one program's tree.
  Accessibility(const std::string& display, const std::string& session_bus) {
    lib_ = ::dlopen("libatspi.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr) return;
    if (!bind()) return;
    // The library finds the bus through these two at its start only; the
    // rest of the test process keeps its own.
    const ScopedEnv bus_display("DISPLAY", display);
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", session_bus);
    const int status = init_();
    ok_ = status == 0 || status == 1;  // 1: already connected in this process
    // The library gives up on a call after 800 ms by default. A loaded web
    // process answers later, often after it has already done what was asked:
    // a press that timed out but took would be pressed again, undoing itself.
    set_timeout_(static_cast<int>(scaled(std::chrono::seconds(20)).count()),
                 static_cast<int>(scaled(std::chrono::seconds(30)).count()));
  }
  Accessibility(const Accessibility&) = delete;
  Accessibility& operator=(const Accessibility&) = delete;

  bool ok() const { return ok_; }

  // Presses the first control of this role and name in the named
  // application's windows once it is there and enabled; false when none
  // such appears within the limit.
  bool press(const std::string& application, const std::string& role, const std::string& name,
             std::chrono::milliseconds limit = generous()) {
    return eventually(limit, [&] {
      bool pressed = false;
      visit_role(application, role, [&](void* node) { return press_if(node, role, name, pressed); });
      return pressed;
    });
  }

  // Presses the first control of this role and name inside the first node of
  // `holder_role` whose subtree's text holds `piece`: one row's own check box,
  // where every row's box carries the same name.
  bool press_in(const std::string& application, const std::string& holder_role, const std::string& piece,
                const std::string& role, const std::string& name,
                std::chrono::milliseconds limit = generous()) {
    return eventually(limit, [&] {
      bool pressed = false;
      visit_role(application, holder_role, [&](void* holder) {
        if (role_of(holder) != holder_role || !subtree_holds(holder, piece)) return false;
        walk(holder, [&](void* node) { return press_if(node, role, name, pressed); }, 0);
        return pressed;
      });
      return pressed;
    });
  }

  // Scrolls the first control of this role and name into view, as a screen
  // reader's "go to" does; false when none appears within the limit.
  bool scroll_to(const std::string& application, const std::string& role, const std::string& name,
                 std::chrono::milliseconds limit = generous()) {
    return eventually(limit, [&] {
      bool scrolled = false;
      visit_role(application, role, [&](void* node) {
        if (role_of(node) != role || name_of(node) != name) return false;
        void* component = get_component_iface_(node);
        if (component == nullptr) return false;
        scrolled = scroll_to_(component, scroll_anywhere, nullptr) != 0;
        unref_(component);
        return true;
      });
      return scrolled;
    });
  }

  // Whether a node of the application carries exactly this accessible name.
  bool shows(const std::string& application, const std::string& name,
             std::chrono::milliseconds limit = generous()) {
    return eventually(limit, [&] {
      bool found = false;
      visit(application, [&](void* node) { return found = name_of(node) == name; });
      return found;
    });
  }

  // Presses `link` until the page it opens shows `sentence`, which only that
  // page holds: a press that reached the page before its scripts were wired,
  // or one lost to a bus call that timed out, is simply pressed again. For
  // controls that take the same place however often pressed (a sidebar link).
  // With `sentence_role`, the sentence is looked for in the nodes of that
  // role alone (see text_in_role), as a long page needs.
  bool open_page(const std::string& application, const std::string& link, const std::string& sentence,
                 std::chrono::milliseconds limit = 2 * generous(), const std::string& sentence_role = "") {
    return eventually(limit, [&] {
      if (!press(application, "link", link, std::chrono::seconds(5))) return false;
      return text_in_role(application, sentence_role, sentence, std::chrono::seconds(5)).has_value();
    });
  }

  // The name of the node that holds the keyboard focus inside the
  // application (the deepest focused one: the window and the web view
  // around a page's field are focused too), once one does; nothing when
  // none did within the limit.
  std::optional<std::string> focused_name(const std::string& application,
                                          std::chrono::milliseconds limit = generous()) {
    std::optional<std::string> found;
    eventually(limit, [&] { return (found = focused_now(application)).has_value(); });
    return found;
  }

  // Whether the keyboard focus comes to a node whose name starts with `name`
  // within the limit: keys sent before it lands go to whatever held it
  // before. (A field's name is its label, then the placeholder it shows.)
  bool focuses(const std::string& application, const std::string& name,
               std::chrono::milliseconds limit = generous()) {
    return eventually(limit, [&] {
      const auto now = focused_now(application);
      return now && now->starts_with(name);
    });
  }

  // Whether the node holding the keyboard focus holds exactly `text` within
  // the limit: a field once every key typed into it has reached it.
  bool focus_holds(const std::string& application, const std::string& text,
                   std::chrono::milliseconds limit = generous()) {
    return eventually(limit, [&] { return focused_now(application, /*text=*/true) == text; });
  }

  // The names of the applications on the bus, for a failure's message.
  std::string applications() {
    std::string names;
    void* desktop = desktop_(0);
    if (desktop == nullptr) return names;
    const int apps = child_count_(desktop, nullptr);
    for (int i = 0; i < apps; ++i) {
      void* app = child_at_(desktop, i, nullptr);
      if (app == nullptr) continue;
      names += (names.empty() ? "" : ", ") + name_of(app);
      unref_(app);
    }
    unref_(desktop);
    return names;
  }

  // The text of the first node of the application whose text holds `piece`.
  std::optional<std::string> text_holding(const std::string& application, const std::string& piece,
                                          std::chrono::milliseconds limit = generous()) {
    return text_in_role(application, "", piece, limit);
  }

  // The same among the nodes of one role, from the one-call-per-page search:
  // on a long page a walk reads every row of it at each look, where a role's
  // few nodes (its paragraphs, say) are read here. No role: every node.
  std::optional<std::string> text_in_role(const std::string& application, const std::string& role,
                                          const std::string& piece, std::chrono::milliseconds limit = generous()) {
    std::optional<std::string> found;
    const auto holds = [&](void* node) {
      if (!role.empty() && role_of(node) != role) return false;
      std::string text = text_of(node);
      if (text.find(piece) == std::string::npos) return false;
      found = std::move(text);
      return true;
    };
    eventually(limit, [&] {
      if (role.empty()) visit(application, holds);
      else visit_role(application, role, holds);
      return found.has_value();
    });
    return found;
  }

  // The text and then the description of the first control of this role and
  // name, once they hold `piece`: a summary that the control carries, found
  // by the control's name as a press finds it.
  std::optional<std::string> control_holding(const std::string& application, const std::string& role,
                                             const std::string& name, const std::string& piece,
                                             std::chrono::milliseconds limit = generous()) {
    std::optional<std::string> found;
    eventually(limit, [&] {
      visit_role(application, role, [&](void* node) {
        if (role_of(node) != role || name_of(node) != name) return false;
        std::string said = text_of(node) + "\n" + take(description_(node, nullptr));
        if (said.find(piece) != std::string::npos) found = std::move(said);
        return true;
      });
      return found.has_value();
    });
    return found;
  }

  // Whether a control of this role and name appears within the limit (a button's label, say).
  bool shows(const std::string& application, const std::string& role, const std::string& name,
             std::chrono::milliseconds limit = generous()) {
    return eventually(limit, [&] {
      bool found = false;
      visit_role(application, role, [&](void* node) { return found = role_of(node) == role && name_of(node) == name; });
      return found;
    });
  }

  // Whether a node of this name holds exactly this text within the limit: a
  // field's value once every typed key has reached it.
  bool holds_text(const std::string& application, const std::string& name, const std::string& text,
                  std::chrono::milliseconds limit = generous()) {
    return eventually(limit, [&] {
      bool found = false;
      visit(application, [&](void* node) { return found = name_of(node) == name && text_of(node) == text; });
      return found;
    });
  }

  // The roles of the nodes that carry this name, for a failure message.
  std::string roles_named(const std::string& application, const std::string& name) {
    std::string roles;
    visit(application, [&](void* node) {
      if (name_of(node) == name) roles += (roles.empty() ? "" : ", ") + role_of(node);
      return false;
    });
    return roles.empty() ? "none" : roles;
  }

 private:
  // Presses `node` when it is an enabled control of this role and name; true
  // when it was one of that role and name. A disabled one is left for the
  // next search: a button greyed out while its page is busy is not yet pressable.
  bool press_if(void* node, const std::string& role, const std::string& name, bool& pressed) {
    if (role_of(node) != role || name_of(node) != name) return false;
    if (!enabled(node)) return true;
    void* action = get_action_iface_(node);
    if (action == nullptr) return false;
    pressed = do_action_(action, 0, nullptr) != 0;
    unref_(action);
    return true;
  }

  class ScopedEnv {
   public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
      if (const char* old = ::getenv(name)) old_ = old;
      ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
      if (old_) ::setenv(name_, old_->c_str(), 1);
      else ::unsetenv(name_);
    }

   private:
    const char* name_;
    std::optional<std::string> old_;
  };

  template <class F>
  bool bind_one(F& f, const char* symbol) {
    f = reinterpret_cast<F>(::dlsym(lib_, symbol));
    return f != nullptr;
  }
  bool bind() {
    return bind_one(init_, "atspi_init") && bind_one(desktop_, "atspi_get_desktop") &&
           bind_one(child_count_, "atspi_accessible_get_child_count") &&
           bind_one(child_at_, "atspi_accessible_get_child_at_index") &&
           bind_one(name_, "atspi_accessible_get_name") && bind_one(role_name_, "atspi_accessible_get_role_name") &&
           bind_one(description_, "atspi_accessible_get_description") &&
           bind_one(get_action_iface_, "atspi_accessible_get_action_iface") &&
           bind_one(get_component_iface_, "atspi_accessible_get_component_iface") &&
           bind_one(scroll_to_, "atspi_component_scroll_to") &&
           bind_one(do_action_, "atspi_action_do_action") &&
           bind_one(get_text_iface_, "atspi_accessible_get_text_iface") &&
           bind_one(char_count_, "atspi_text_get_character_count") && bind_one(get_text_, "atspi_text_get_text") &&
           bind_one(set_timeout_, "atspi_set_timeout") &&
           bind_one(get_state_set_, "atspi_accessible_get_state_set") &&
           bind_one(state_set_contains_, "atspi_state_set_contains") &&
           bind_one(get_collection_iface_, "atspi_accessible_get_collection_iface") &&
           bind_one(match_rule_new_, "atspi_match_rule_new") && bind_one(get_matches_, "atspi_collection_get_matches") &&
           bind_one(role_get_name_, "atspi_role_get_name") && bind_one(array_new_, "g_array_new") &&
           bind_one(array_append_, "g_array_append_vals") && bind_one(array_free_, "g_array_free") &&
           bind_one(error_free_, "g_error_free") && bind_one(ref_, "g_object_ref") &&
           bind_one(unref_, "g_object_unref") && bind_one(free_, "g_free");
  }

  std::string take(char* text) {
    if (text == nullptr) return {};
    std::string out(text);
    free_(text);
    return out;
  }
  std::string name_of(void* node) { return take(name_(node, nullptr)); }
  std::string role_of(void* node) { return take(role_name_(node, nullptr)); }
  std::string text_of(void* node) {
    void* text = get_text_iface_(node);
    if (text == nullptr) return {};
    const int count = char_count_(text, nullptr);
    std::string out = count > 0 ? take(get_text_(text, 0, count, nullptr)) : std::string();
    unref_(text);
    return out;
  }

  bool enabled(void* node) { return has_state(node, state_enabled); }
  bool has_state(void* node, int state) {
    void* states = get_state_set_(node);
    if (states == nullptr) return false;
    const bool on = state_set_contains_(states, state) != 0;
    unref_(states);
    return on;
  }

  // The deepest focused node's name (or with `text`, its text), from one walk.
  std::optional<std::string> focused_now(const std::string& application, bool text = false) {
    std::optional<std::string> found;
    visit(application, [&](void* node) {
      if (has_state(node, state_focused)) found = text ? text_of(node) : name_of(node);
      return false;
    });
    return found;
  }

  bool subtree_holds(void* node, const std::string& piece) {
    bool found = false;
    walk(node, [&](void* n) { return found = text_of(n).find(piece) != std::string::npos; }, 0);
    return found;
  }

  // Depth first through the named application's tree until `stop` answers true.
  void visit(const std::string& application, const std::function<bool(void*)>& stop) {
    void* desktop = desktop_(0);
    if (desktop == nullptr) return;
    const int apps = child_count_(desktop, nullptr);
    for (int i = 0; i < apps; ++i) {
      void* app = child_at_(desktop, i, nullptr);
      if (app == nullptr) continue;
      const bool done = name_of(app) == application && walk(app, stop, 0);
      unref_(app);
      if (done) break;
    }
    unref_(desktop);
  }
  // The nodes of one role in the application's pages, in page order, until
  // `stop` answers true. Each page is asked for them in one bus call (its
  // Collection interface), where a walk of a long page makes several calls a
  // node: on a History of hundreds of rows, a walk per check is what a
  // loaded machine spends its minutes on. A tree that cannot answer is walked.
  // Only the pages are asked: the tests press no control of the shell's own.
  void visit_role(const std::string& application, const std::string& role, const std::function<bool(void*)>& stop) {
    const int wanted = role_number(role);
    const std::vector<void*> pages = pages_of(application);
    bool every_page_answers = wanted >= 0;
    std::vector<std::vector<void*>> found;
    for (void* page : pages) {
      auto matches = every_page_answers ? matches_of_role(page, wanted) : std::nullopt;
      if (!matches) every_page_answers = false;
      else found.push_back(std::move(*matches));
    }
    bool done = false;
    if (every_page_answers && !pages.empty()) {
      for (auto& nodes : found)
        for (void* node : nodes) {
          done = done || stop(node);
          unref_(node);
        }
    } else {
      for (auto& nodes : found)
        for (void* node : nodes) unref_(node);
      visit(application, stop);
    }
    for (void* page : pages) unref_(page);
  }

  // The application's pages (its web documents), found without walking into any.
  std::vector<void*> pages_of(const std::string& application) {
    std::vector<void*> pages;
    const std::function<void(void*, int)> down = [&](void* node, int depth) {
      if (role_of(node) == "document web") {
        pages.push_back(ref_(node));
        return;
      }
      if (depth > 40) return;
      const int children = child_count_(node, nullptr);
      for (int i = 0; i < children; ++i) {
        void* child = child_at_(node, i, nullptr);
        if (child == nullptr) continue;
        down(child, depth + 1);
        unref_(child);
      }
    };
    void* desktop = desktop_(0);
    if (desktop == nullptr) return pages;
    const int apps = child_count_(desktop, nullptr);
    for (int i = 0; i < apps; ++i) {
      void* app = child_at_(desktop, i, nullptr);
      if (app == nullptr) continue;
      if (name_of(app) == application) down(app, 0);
      unref_(app);
    }
    unref_(desktop);
    return pages;
  }

  // The nodes under `page` of that role, from one Collection call; nothing
  // when the page does not answer it.
  std::optional<std::vector<void*>> matches_of_role(void* page, int role) {
    void* collection = get_collection_iface_(page);
    if (collection == nullptr) return std::nullopt;
    void* roles = array_new_(0, 0, sizeof(int));
    array_append_(roles, &role, 1);
    void* rule = match_rule_new_(nullptr, match_all, nullptr, match_all, roles, match_any, nullptr, match_all, 0);
    void* error = nullptr;
    // Traversing: without it WebKit answers with the page's direct children only.
    void* matches = get_matches_(collection, rule, sort_canonical, 0, /*traverse=*/1, &error);
    unref_(rule);
    array_free_(roles, 1);
    unref_(collection);
    if (error != nullptr) error_free_(error);
    if (matches == nullptr) return std::nullopt;
    // A GArray: its data pointer, then its length.
    struct Array {
      void** data;
      unsigned len;
    };
    const auto* array = static_cast<const Array*>(matches);
    std::vector<void*> nodes(array->data, array->data + array->len);
    array_free_(matches, 1);
    return nodes;
  }

  // The library's number for a role name ("push button"); -1 when it has none.
  int role_number(const std::string& role) {
    if (role_numbers_.empty())
      for (int number = 0; number < 200; ++number) role_numbers_.emplace(take(role_get_name_(number)), number);
    const auto found = role_numbers_.find(role);
    return found == role_numbers_.end() || role.empty() ? -1 : found->second;
  }

  bool walk(void* node, const std::function<bool(void*)>& stop, int depth) {
    if (stop(node)) return true;
    if (depth > 40) return false;
    const int children = child_count_(node, nullptr);
    for (int i = 0; i < children; ++i) {
      void* child = child_at_(node, i, nullptr);
      if (child == nullptr) continue;
      const bool done = walk(child, stop, depth + 1);
      unref_(child);
      if (done) return true;
    }
    return false;
  }

  static bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& check) {
    return wait_until(check, limit, std::chrono::milliseconds(200));
  }

  void* lib_ = nullptr;
  bool ok_ = false;
  int (*init_)() = nullptr;
  void* (*desktop_)(int) = nullptr;
  int (*child_count_)(void*, void**) = nullptr;
  void* (*child_at_)(void*, int, void**) = nullptr;
  char* (*name_)(void*, void**) = nullptr;
  char* (*role_name_)(void*, void**) = nullptr;
  char* (*description_)(void*, void**) = nullptr;
  void* (*get_action_iface_)(void*) = nullptr;
  int (*do_action_)(void*, int, void**) = nullptr;
  static constexpr int scroll_anywhere = 6;  // ATSPI_SCROLL_ANYWHERE
  void* (*get_component_iface_)(void*) = nullptr;
  int (*scroll_to_)(void*, int, void**) = nullptr;
  void* (*get_text_iface_)(void*) = nullptr;
  int (*char_count_)(void*, void**) = nullptr;
  char* (*get_text_)(void*, int, int, void**) = nullptr;
  void (*set_timeout_)(int, int) = nullptr;
  void* (*get_state_set_)(void*) = nullptr;
  int (*state_set_contains_)(void*, int) = nullptr;
  static constexpr int state_enabled = 8;   // ATSPI_STATE_ENABLED
  static constexpr int state_focused = 12;  // ATSPI_STATE_FOCUSED
  void* (*get_collection_iface_)(void*) = nullptr;
  void* (*match_rule_new_)(void*, int, void*, int, void*, int, void*, int, int) = nullptr;
  void* (*get_matches_)(void*, void*, int, int, int, void**) = nullptr;
  char* (*role_get_name_)(int) = nullptr;
  void* (*array_new_)(int, int, unsigned) = nullptr;
  void* (*array_append_)(void*, const void*, unsigned) = nullptr;
  char* (*array_free_)(void*, int) = nullptr;
  void (*error_free_)(void*) = nullptr;
  static constexpr int match_all = 1;       // ATSPI_Collection_MATCH_ALL
  static constexpr int match_any = 2;       // ATSPI_Collection_MATCH_ANY
  static constexpr int sort_canonical = 1;  // ATSPI_Collection_SORT_ORDER_CANONICAL
  std::map<std::string, int> role_numbers_;
  void* (*ref_)(void*) = nullptr;
  void (*unref_)(void*) = nullptr;
  void (*free_)(void*) = nullptr;
};

}  // namespace zidivar_test
