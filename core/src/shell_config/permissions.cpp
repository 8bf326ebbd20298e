/*
 * Turns permission files into a table from an operation's wire name to the windows granted it, and
 * answers calls against that table. from_files() validates each file and stops at the first error,
 * so no partly filled table gets out. admit() looks a call up by window label and returns the link
 * scopes attached to the matching grants, which admit_link() then checks an address against. Those
 * scopes are pointers into the table, so an Admission must not outlive it.
 */
#include "shell_config/permissions.h"

#include <fmt/format.h>

#include "lib/json_limits.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "capabilities_data.h"
#include "lib/panic.h"

namespace zidivar_lib::shell_config {
namespace {

constexpr std::string_view operation_prefix = "plugin:";
// A permission file naming a label outside this list is refused, so a new window must be added
// here before it can be granted anything.
constexpr std::array<std::string_view, 5> window_labels = {"main", "help", "notes", "overlay", "failure"};

std::expected<std::vector<std::string>, std::string> string_list(const nlohmann::json& value, std::string_view what) {
  if (!value.is_array()) return std::unexpected(fmt::format("`{}` is not a list", what));
  std::vector<std::string> items;
  for (const auto& item : value) {
    if (!item.is_string()) return std::unexpected(fmt::format("`{}` holds something that is not text", what));
    items.push_back(item.get<std::string>());
  }
  return items;
}

}  // namespace

bool is_shell_operation(std::string_view command) { return command.starts_with(operation_prefix); }

std::string acl_refusal(std::string_view command) { return fmt::format("Command {} not allowed by ACL", at_most(command)); }

std::expected<PermissionTable, std::string> PermissionTable::from_files(std::span<const CapabilityFile> files) {
  PermissionTable table;
  for (const auto& [name, text] : files) {
    const auto fail = [&](std::string_view why) {
      return std::unexpected(fmt::format("permission file {}: {}", name, why));
    };
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and so fails the next check.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return fail("not a JSON object");

    // A missing `windows` becomes null, which string_list() rejects, so the field is required.
    auto windows = string_list(doc.value("windows", nlohmann::json()), "windows");
    if (!windows) return fail(windows.error());
    for (const std::string& label : *windows) {
      if (std::ranges::find(window_labels, label) == window_labels.end()) {
        return fail(fmt::format("`{}` is not a window of the program", label));
      }
    }

    std::optional<std::size_t> scope;
    if (doc.contains("links")) {
      auto links = string_list(doc["links"], "links");
      if (!links) return fail(links.error());
      // The scope is remembered by index because a later file's push_back may move the vector's
      // elements.
      table.scopes_.push_back(LinkScope{.allow = std::move(*links), .deny = {}});
      scope = table.scopes_.size() - 1;
    }

    const nlohmann::json grants = doc.value("grants", nlohmann::json::object());
    if (!grants.is_object()) return fail("`grants` is not an object");
    for (const auto& [group, operations] : grants.items()) {
      auto names = string_list(operations, group);
      if (!names) return fail(names.error());
      for (const std::string& op : *names) {
        // Group "opener" with operation "open_url" becomes "plugin:opener|open_url", the same form
        // admit() receives as `command`.
        const std::string wire = fmt::format("{}{}|{}", operation_prefix, group, op);
        // Only the opener takes addresses; no other operation carries a scope.
        const bool scoped = group == "opener" && op == "open_url";
        if (scoped && !scope) return fail("grants open_url without `links`");
        for (const std::string& label : *windows) {
          // Grants are appended without merging, so a window named for the same operation by two
          // files holds two grants, each with its own file's scope.
          table.allowed_[wire].push_back(Grant{.window = label, .scope = scoped ? scope : std::nullopt});
        }
      }
    }
  }
  return table;
}

PermissionTable PermissionTable::built_in() {
  auto table = from_files(build_data::capability_files);
  // The files are part of the source tree and covered by the tests.
  if (!table) panic(table.error());
  return std::move(*table);
}

std::expected<Admission, std::string> PermissionTable::admit(std::string_view command, std::string_view label,
                                                             bool own_pages) const {
  // This comes before the other checks, so a page of foreign origin gets neither shell operations
  // nor the program's own commands.
  if (!own_pages) return std::unexpected(acl_refusal(command));
  if (!is_shell_operation(command)) {
    // The help page calls no program command, so none is let through from it.
    if (label == "help") return std::unexpected(acl_refusal(command));
    return Admission{};
  }
  // Nor does it send events: a help page could otherwise tell the main
  // window a made-up state.
  if (label == "help" && (command == "plugin:event|emit" || command == "plugin:event|emit_to"))
    return std::unexpected(acl_refusal(command));
  // The map's std::less<> comparator lets a string_view be looked up without building a string.
  const auto it = allowed_.find(command);
  if (it == allowed_.end()) return std::unexpected(acl_refusal(command));
  Admission admission;
  bool granted = false;
  for (const Grant& grant : it->second) {
    if (grant.window != label) continue;
    granted = true;
    // Scopes of several grants add up: a window allowed one address by each of two files may open
    // both.
    if (grant.scope) admission.scopes.push_back(&scopes_[*grant.scope]);
  }
  if (!granted) return std::unexpected(acl_refusal(command));
  return admission;
}

std::vector<std::string> PermissionTable::windows_granted(std::string_view operation) const {
  std::vector<std::string> labels;
  if (const auto it = allowed_.find(operation); it != allowed_.end()) {
    for (const Grant& grant : it->second) labels.push_back(grant.window);
  }
  return labels;
}

std::expected<void, std::string> admit_link(std::span<const LinkScope* const> scopes, std::string_view url) {
  const auto listed = [&](const std::vector<std::string>& list) { return std::ranges::find(list, url) != list.end(); };
  bool allowed = false;
  for (const LinkScope* scope : scopes) {
    // A deny entry refuses at once, even when an earlier scope has already allowed the address.
    if (listed(scope->deny)) return std::unexpected(fmt::format("Not allowed to open url {}", at_most(url)));
    allowed = allowed || listed(scope->allow);
  }
  if (!allowed) return std::unexpected(fmt::format("Not allowed to open url {}", at_most(url)));
  return {};
}

}  // namespace zidivar_lib::shell_config
