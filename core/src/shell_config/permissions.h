#pragma once
// What each window may ask of the shell. Shell operations travel as
// "plugin:<group>|<operation>"; a window may call one only when a permission
// file grants it to that window's label. The program's own commands are open
// to every window but the help window. Built once from the permission files
// compiled into the program, then only read.
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zidivar_lib::shell_config {

// The addresses one window may hand to the system's opener: each entry is the
// whole address, matched exactly.
struct LinkScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct Grant {
  std::string window;                // a window label, matched exactly
  std::optional<std::size_t> scope;  // index into the table's scopes
};

// What an admitted call runs with: the link scopes of its grants.
struct Admission {
  std::vector<const LinkScope*> scopes;
};

using CapabilityFile = std::pair<std::string_view, std::string_view>;  // file name, JSON text

class PermissionTable {
 public:
  // From the permission files compiled into the program.
  static PermissionTable built_in();
  // The error names the file and what is wrong with it.
  static std::expected<PermissionTable, std::string> from_files(std::span<const CapabilityFile> files);

  // Admits `command` from the window `label` of a page of `own_pages` origin,
  // or refuses it with "Command {} not allowed by ACL".
  std::expected<Admission, std::string> admit(std::string_view command, std::string_view label,
                                              bool own_pages = true) const;

  std::size_t operation_count() const { return allowed_.size(); }
  // The labels holding a grant for `operation`, in file order (with repeats).
  std::vector<std::string> windows_granted(std::string_view operation) const;

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
  std::vector<LinkScope> scopes_;
};

bool is_shell_operation(std::string_view command);
std::string acl_refusal(std::string_view command);

// Passes when an allow entry of any scope matches the whole address and no
// deny entry does; otherwise "Not allowed to open url {}".
std::expected<void, std::string> admit_link(std::span<const LinkScope* const> scopes, std::string_view url);

}  // namespace zidivar_lib::shell_config
