/*
 * Answers page requests from a table in memory: an address is cut down to a relative path, looked
 * up with fallbacks, and the matching entry is copied into a response. The pages share one
 * template and differ in title and data-page. HTML entries also carry the policy, whose effect the
 * probe script records from inside the page.
 */
#include "platform/gui/test_pages.h"

#include <map>

namespace zidivar_test {
namespace {

using zidivar_lib::Bytes;
using zidivar_lib::shell_config::AssetResponse;

// The probe script is loaded ahead of the inline one, so its violation listener is in place when
// the policy stops window.__inline from being set.
std::string page(std::string_view name) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + std::string(name) +
         "</title><link rel=\"stylesheet\" href=\"/style.css\"><script src=\"/dist/probe.js\"></script>"
         "<script>window.__inline = true;</script></head>"
         "<body data-page=\"" + std::string(name) + "\">"
         "<div id=\"bar\" data-drag-region style=\"height:40px\"></div>"
         "<button id=\"button\" style=\"width:200px;height:60px\">press</button>"
         "<a id=\"outside\" href=\"https://zidivar.app/help\" target=\"_blank\">help</a></body></html>";
}

const std::map<std::string, std::pair<std::string, std::string>>& files() {
  static const std::map<std::string, std::pair<std::string, std::string>> table = {
      {"index.html", {"text/html", page("index")}},
      {"notes.html", {"text/html", page("notes")}},
      {"help.html", {"text/html", page("help")}},
      {"overlay.html", {"text/html", page("overlay")}},
      {"failure.html", {"text/html", page("failure")}},
      {"style.css", {"text/css", ":root { --probe: 7px; } body { margin: 0; }"}},
      {"dist/probe.js",
       {"text/javascript",
        "window.__probe = { violations: [] };\n"
        "document.addEventListener('securitypolicyviolation', (e) => window.__probe.violations.push(e.violatedDirective));\n"
        "const shell = window.__ZIDIVAR__;\n"
        "window.__probe.shell = !!(shell && shell.core && typeof shell.core.invoke === 'function');\n"
        "window.__probe.plugins = ['dialog', 'globalShortcut', 'opener', 'updater'].filter((n) => shell && shell[n]);\n"
        "try { eval('1'); window.__probe.eval = 'allowed'; } catch (e) { window.__probe.eval = e.name; }\n"}},
  };
  return table;
}

std::string strip(std::string_view uri) {
  if (const auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    uri.remove_prefix(scheme + 3);
    const auto slash = uri.find('/');
    uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
  }
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (uri.ends_with('/')) uri.remove_suffix(1);
  if (uri.starts_with('/')) uri.remove_prefix(1);
  return std::string(uri.empty() ? "index.html" : uri);
}

}  // namespace

std::string test_policy() {
  return "default-src 'self'; img-src 'self' data:; font-src 'self'; media-src 'self' blob:; "
         "style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' ipc:; object-src 'none'; "
         "base-uri 'none'; frame-ancestors 'none'";
}

AssetResponse serve_test_page(std::string_view uri) {
  const std::string path = strip(uri);
  const auto& table = files();
  auto found = table.find(path);
  // "notes" misses as it stands and is found as "notes.html". The last fallback must stay in the
  // table: an unknown path ends there, and found is dereferenced below without another check.
  for (const std::string& fallback : {path + ".html", path + "/index.html", std::string("index.html")}) {
    if (found != table.end()) break;
    found = table.find(fallback);
  }
  const auto& [type, body] = found->second;
  AssetResponse response{.status = 200, .content_type = type, .headers = {{"Content-Type", type}}, .body = {}};
  // Tests the matched key, not the requested path, so "help" gets the policy too.
  if (found->first.ends_with(".html")) response.headers.emplace_back("Content-Security-Policy", test_policy());
  response.body = Bytes(body.begin(), body.end());
  return response;
}

}  // namespace zidivar_test
