/*
 * Checks which window may call which command and which links it may open. Most tests ask the
 * built-in permission table: admit takes a command and a window label and gives either an
 * admission or the text of the refusal. The admission for opening a link carries scopes, and
 * admit_link then checks the address against them, so a link has to pass both steps. The last two
 * tests use a scope and permission files written by hand.
 */
#include "shell_config/permissions.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "build_data.h"

namespace zidivar_lib::shell_config {
namespace {

// Built on first use and then shared by the tests, which only read it.
const PermissionTable& table() {
  static const PermissionTable built = PermissionTable::built_in();
  return built;
}

// Drops the refusal text and leaves own_pages at its default; tests that need either call admit
// themselves.
bool allowed(std::string_view command, std::string_view label) { return table().admit(command, label).has_value(); }

TEST(Permissions, each_window_holds_the_base_set_and_its_own_grants) {
  struct Case {
    std::string_view command;
    std::vector<std::string_view> windows;  // the labels that may call it
  };
  // An empty list means that none of the five windows may call the command. The last two entries
  // differ from the real "plugin:window|close" by a trailing space and a capital letter, and must
  // be refused because names have to match exactly.
  const std::vector<Case> cases = {
      {"plugin:window|is_visible", {"main", "help", "notes", "overlay", "failure"}},
      {"plugin:window|internal_toggle_maximize", {"main", "help", "notes", "overlay", "failure"}},
      {"plugin:event|listen", {"main", "help", "notes", "overlay", "failure"}},
      // The help page sends no event into another window.
      {"plugin:event|emit", {"main", "notes", "overlay", "failure"}},
      {"plugin:event|emit_to", {"main", "notes", "overlay", "failure"}},
      {"plugin:window|start_dragging", {"main", "help", "notes", "overlay"}},
      {"plugin:window|close", {"main", "help", "notes"}},
      {"plugin:window|hide", {"main", "help", "notes"}},
      {"plugin:window|show", {"main", "notes"}},
      {"plugin:window|set_focus", {"main", "notes"}},
      {"plugin:window|set_position", {"main"}},
      {"plugin:window|set_always_on_top", {"main"}},
      {"plugin:dialog|save", {"main"}},
      {"plugin:global-shortcut|register", {"main"}},
      {"plugin:opener|open_url", {"main", "help"}},
      {"plugin:window|set_size", {}},
      {"plugin:window|create", {}},
      {"plugin:window|set_ignore_cursor_events", {}},
      {"plugin:webview|create_webview_window", {}},
      {"plugin:dialog|message", {}},
      {"plugin:dialog|open", {}},
      {"plugin:global-shortcut|unregister_all", {}},
      {"plugin:opener|open_path", {}},
      {"plugin:updater|check", {}},
      {"plugin:updater|download_and_install", {}},
      {"plugin:app|exit", {}},
      {"plugin:window|close ", {}},
      {"plugin:Window|close", {}},
  };
  for (const Case& c : cases) {
    for (std::string_view label : {"main", "help", "notes", "overlay", "failure"}) {
      // Each command is tried from all five windows, so a grant too many fails the test just like
      // a missing one.
      const bool expected = std::ranges::find(c.windows, label) != c.windows.end();
      EXPECT_EQ(allowed(c.command, label), expected) << c.command << " from " << label;
    }
  }
  // The cases above cover only the commands they name; the total, 92 + 15 = 107, can also show an
  // operation gained or lost elsewhere.
  EXPECT_EQ(table().operation_count(), 107u) << "the base set of 92 and the main window's 15 further operations";
}

TEST(Permissions, a_refusal_names_the_whole_operation_and_unknown_windows_hold_nothing) {
  EXPECT_EQ(table().admit("plugin:window|close", "failure").error(), "Command plugin:window|close not allowed by ACL");
  // All five known windows may call this command, so the refusal can only come from the unknown
  // label.
  EXPECT_EQ(table().admit("plugin:window|is_visible", "settings").error(),
            "Command plugin:window|is_visible not allowed by ACL");
  // The same command and window pass with the default argument; a page that is not the program's
  // own is refused even the base set.
  EXPECT_FALSE(table().admit("plugin:window|is_visible", "main", /*own_pages=*/false));
}

TEST(Permissions, the_programs_own_commands_pass_from_every_window_but_help) {
  for (std::string_view label : {"main", "notes", "overlay", "failure"}) {
    EXPECT_TRUE(allowed("get_settings", label)) << label;
  }
  // A command without a plugin prefix is refused in the same words, with its name as it was
  // called.
  EXPECT_EQ(table().admit("get_settings", "help").error(), "Command get_settings not allowed by ACL");
  EXPECT_FALSE(table().admit("get_settings", "main", /*own_pages=*/false));
}

TEST(Permissions, each_window_opens_exactly_the_links_on_its_list) {
  const std::string site = "https://zidivar.app";
  const std::string mail = "mailto:support@zidivar.app";
  struct Case {
    std::string url;
    bool main;
    bool help;
  };
  // Links are compared as whole strings. A trailing slash, a query, a fragment or a scheme in
  // capitals each make a different link, and the last case shows that beginning with an allowed
  // address is not enough.
  const std::vector<Case> cases = {
      {site, true, false},
      {site + "/help", true, true},
      {site + "/support", true, true},
      {site + "/privacy", true, false},
      {site + "/terms", true, false},
      {site + "/refund", true, false},
      {site + "/download", true, false},
      {mail, true, true},
      {site + "/help/", false, false},
      {site + "/help?x=1", false, false},
      {site + "/help#faq", false, false},
      {"http://zidivar.app/help", false, false},
      {"HTTPS://zidivar.app/help", false, false},
      {site + "/", false, false},
      {mail + "?subject=hi", false, false},
      {"https://zidivar.app.example/help", false, false},
  };
  for (const Case& c : cases) {
    for (auto [label, expected] : {std::pair{"main", c.main}, std::pair{"help", c.help}}) {
      const auto admission = table().admit("plugin:opener|open_url", label);
      // Both windows may call the command itself, so a refusal further down is due to the link.
      // The assertion also guards the use of admission->scopes.
      ASSERT_TRUE(admission);
      const auto result = admit_link(admission->scopes, c.url);
      EXPECT_EQ(result.has_value(), expected) << c.url << " from " << label;
      if (!expected) EXPECT_EQ(result.error(), "Not allowed to open url " + c.url);
    }
  }
  // The update service's release page is the main window's download link.
  const auto main = table().admit("plugin:opener|open_url", "main");
  EXPECT_TRUE(admit_link(main->scopes, distribution::release_page));
}

TEST(Permissions, a_deny_entry_wins_over_an_allow_entry) {
  // The same address stands in both lists, so the result depends only on which list takes
  // precedence.
  const LinkScope scope{.allow = {"https://a.test"}, .deny = {"https://a.test"}};
  const LinkScope* scopes[] = {&scope};
  EXPECT_FALSE(admit_link(scopes, "https://a.test"));
}

TEST(Permissions, a_permission_file_that_does_not_hold_together_is_refused_by_name) {
  struct Case {
    std::string_view text;
    std::string_view why;
  };
  // The texts are all valid JSON, so each is refused for its meaning: the wrong outer type, an
  // unknown window, a link command without its links, and a string where a list belongs.
  const std::vector<Case> cases = {
      {"[]", "not a JSON object"},
      {R"({"windows": ["settings"], "grants": {}})", "`settings` is not a window"},
      {R"({"windows": ["main"], "grants": {"opener": ["open_url"]}})", "grants open_url without `links`"},
      {R"({"windows": ["main"], "grants": {"window": "close"}})", "`window` is not a list"},
  };
  for (const Case& c : cases) {
    const CapabilityFile files[] = {{"broken.json", c.text}};
    const auto table = PermissionTable::from_files(files);
    // The error may be read only if the table was refused, so the test stops here otherwise.
    ASSERT_FALSE(table) << c.text;
    // The message has to name the file as well as the reason, because a table can be built from
    // several files. Only these parts are looked for, which leaves the rest of the wording free.
    EXPECT_NE(table.error().find("broken.json"), std::string::npos);
    EXPECT_NE(table.error().find(c.why), std::string::npos) << table.error();
  }
}

}  // namespace
}  // namespace zidivar_lib::shell_config
