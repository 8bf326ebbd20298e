// Turns core/data/commands.json into the dispatcher's C++ table and the web
// UI's command and event names, so pages and core always agree on every name.
//   command_table_gen <commands.json> <command_table.h> <ipc-names.ts> <failure-names.ts>
// A malformed row stops the build with a message naming it.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "commands.json: " << message << "\n";
  std::exit(1);
}

bool matches(const std::string& text, const char* pattern) { return std::regex_match(text, std::regex(pattern)); }

std::string text_field(const Json& row, const char* key, const std::string& where, bool required = true) {
  if (!row.contains(key)) {
    if (required) fail(where + ": missing \"" + key + "\"");
    return "";
  }
  if (!row[key].is_string()) fail(where + ": \"" + key + "\" must be a string");
  return row[key].get<std::string>();
}

void only_keys(const Json& row, const std::set<std::string>& allowed, const std::string& where) {
  if (!row.is_object()) fail(where + ": must be an object");
  for (const auto& [key, value] : row.items())
    if (!allowed.contains(key)) fail(where + ": unknown field \"" + key + "\"");
}

std::string upper(std::string text) {
  for (char& c : text) c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

struct Arg {
  std::string key, type, shape, structure;
};

Arg parse_arg(const Json& pair, const std::string& where) {
  if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
    fail(where + ": each argument is [key, type]");
  Arg arg{pair[0].get<std::string>(), pair[1].get<std::string>(), "one", ""};
  if (!matches(arg.key, "[A-Za-z][A-Za-z0-9]*")) fail(where + ": bad argument key \"" + arg.key + "\"");
  std::string base = arg.type;
  if (base.ends_with("?")) {
    arg.shape = "optional";
    base.pop_back();
  } else if (base.ends_with("[]")) {
    arg.shape = "list";
    base.resize(base.size() - 2);
  }
  static const std::set<std::string> scalars = {"boolean", "string", "u32", "u64", "i32", "number"};
  if (scalars.contains(base)) {
    arg.type = base;
  } else if (matches(base, "[A-Z][A-Za-z0-9]*")) {
    arg.type = "structure";
    arg.structure = base;
  } else {
    fail(where + ": unknown argument type \"" + arg.type + "\"");
  }
  return arg;
}

struct Command {
  std::string name, owner, reply, refusal, refusal_object, run;
  std::vector<Arg> args;
  bool failure_window = false;
  std::size_t max_message_mib = 1;
};

struct Event {
  std::string name, constant, cpp_name;
  bool failure_window = false;
};

Command parse_command(const Json& row, std::size_t index) {
  const std::string at = "command " + std::to_string(index + 1);
  only_keys(row, {"name", "owner", "args", "reply", "refusal", "run", "window", "max_message_mib"}, at);
  Command c;
  c.name = text_field(row, "name", at);
  const std::string where = "command " + c.name;
  if (!matches(c.name, "[a-z][a-z0-9_]*")) fail(where + ": names are lower case words joined by _");
  c.owner = text_field(row, "owner", where);
  static const std::set<std::string> owners = {"core",     "settings",   "audio",   "models", "session",
                                               "delivery", "transforms", "history", "notes",  "updates"};
  if (!owners.contains(c.owner)) fail(where + ": unknown owner \"" + c.owner + "\"");
  if (!row.contains("args") || !row["args"].is_array()) fail(where + ": \"args\" must be a list");
  std::set<std::string> keys;
  for (const auto& pair : row["args"]) {
    c.args.push_back(parse_arg(pair, where));
    if (!keys.insert(c.args.back().key).second) fail(where + ": argument \"" + c.args.back().key + "\" twice");
  }
  if (c.args.size() > 3) fail(where + ": more than three arguments");
  c.reply = text_field(row, "reply", where);
  if (!std::set<std::string>{"value", "null", "optional_text", "bytes"}.contains(c.reply))
    fail(where + ": unknown reply form \"" + c.reply + "\"");
  const std::string refusal = text_field(row, "refusal", where, false);
  if (refusal.empty()) {
    c.refusal = "none";
  } else if (refusal == "sentence" || refusal == "code") {
    c.refusal = refusal;
  } else if (matches(refusal, "[A-Z][A-Za-z0-9]*")) {
    c.refusal = "object";
    c.refusal_object = refusal;
  } else {
    fail(where + ": unknown refusal \"" + refusal + "\"");
  }
  c.run = text_field(row, "run", where);
  if (!std::set<std::string>{"quick", "spawned", "pool"}.contains(c.run)) fail(where + ": unknown run mode \"" + c.run + "\"");
  const std::string window = text_field(row, "window", where, false);
  if (!window.empty() && window != "failure") fail(where + ": \"window\" can only be \"failure\"");
  c.failure_window = window == "failure";
  if (row.contains("max_message_mib")) {
    const Json& mib = row["max_message_mib"];
    if (!mib.is_number_unsigned() || mib.get<std::size_t>() < 2 || mib.get<std::size_t>() > 64)
      fail(where + ": \"max_message_mib\" is a whole number from 2 to 64 (1 is the default)");
    c.max_message_mib = mib.get<std::size_t>();
  }
  return c;
}

Event parse_event(const Json& row, std::size_t index) {
  const std::string at = "event " + std::to_string(index + 1);
  only_keys(row, {"name", "constant", "window"}, at);
  Event e;
  e.name = text_field(row, "name", at);
  if (!matches(e.name, "zidivar://[a-z][a-z-]*")) fail(at + ": event names are zidivar:// and lower-case words");
  const std::string suffix = e.name.substr(std::string("zidivar://").size());
  e.constant = text_field(row, "constant", at, false);
  if (e.constant.empty()) e.constant = "EV_" + upper(suffix);
  if (!matches(e.constant, "EV_[A-Z][A-Z_]*")) fail(at + ": constants are EV_ and upper-case words");
  e.cpp_name = suffix;
  for (char& c : e.cpp_name)
    if (c == '-') c = '_';
  const std::string window = text_field(row, "window", at, false);
  if (!window.empty() && window != "failure") fail(at + ": \"window\" can only be \"failure\"");
  e.failure_window = window == "failure";
  return e;
}

std::string cpp_table(const std::vector<Command>& commands, const std::vector<Event>& events) {
  std::ostringstream out;
  out << "// Generated from core/data/commands.json by core/tools/command_table_gen.cpp; do not edit.\n"
      << "#pragma once\n#include <array>\n#include <string_view>\n\n#include \"lib/command_row.h\"\n\n"
      << "namespace zidivar_lib::command_table {\n\n"
      << "inline constexpr std::array<CommandRow, " << commands.size() << "> commands = {{\n";
  for (const Command& c : commands) {
    out << "    {" << quoted(c.name) << ", Owner::" << c.owner << ", {{";
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const Arg& a = c.args[i];
      out << (i ? ", " : "") << "ArgRow{" << quoted(a.key) << ", ArgType::" << a.type << ", ArgShape::" << a.shape
          << ", " << quoted(a.structure) << "}";
    }
    out << "}}, " << c.args.size() << ", ReplyForm::" << c.reply << ", RefusalForm::" << c.refusal << ", "
        << quoted(c.refusal_object) << ", RunMode::" << c.run << ", " << c.max_message_mib << "u * 1024 * 1024},\n";
  }
  out << "}};\n\n}  // namespace zidivar_lib::command_table\n\n"
      << "// The events' wire names, for the code that emits them.\nnamespace zidivar_lib::events {\n\n";
  for (const Event& e : events)
    out << "inline constexpr std::string_view " << e.cpp_name << " = " << quoted(e.name) << ";\n";
  out << "\n}  // namespace zidivar_lib::events\n";
  return out.str();
}

std::string ts_names(const std::vector<Command>& commands, const std::vector<Event>& events, bool failure_window,
                     const std::string& about) {
  std::ostringstream out;
  out << "// Generated from core/data/commands.json by the core's build; do not edit.\n// " << about << "\n";
  out << "\n";
  for (const Command& c : commands)
    if (c.failure_window == failure_window) out << "export const CMD_" << upper(c.name) << " = " << quoted(c.name) << ";\n";
  out << "\n";
  for (const Event& e : events)
    if (e.failure_window == failure_window) out << "export const " << e.constant << " = " << quoted(e.name) << ";\n";
  return out.str();
}

// The names in the source tree are rewritten only when they change; the
// header always, so the build sees it newer than the table.
void write_file(const std::string& path, const std::string& content, bool only_if_changed = true) {
  std::ifstream in(path, std::ios::binary);
  if (in && only_if_changed) {
    std::ostringstream existing;
    existing << in.rdbuf();
    if (existing.str() == content) return;  // keeps the source tree's copy untouched
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) fail("could not write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: command_table_gen <commands.json> <command_table.h> <ipc-names.ts> <failure-names.ts>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) fail(std::string("cannot read ") + argv[1]);
  Json doc = Json::parse(in, nullptr, false);
  if (doc.is_discarded()) fail("not valid JSON");
  only_keys(doc, {"about", "commands", "events"}, "the file");
  if (!doc.contains("commands") || !doc["commands"].is_array()) fail("\"commands\" must be a list");
  if (!doc.contains("events") || !doc["events"].is_array()) fail("\"events\" must be a list");

  std::vector<Command> commands;
  std::set<std::string> names;
  for (std::size_t i = 0; i < doc["commands"].size(); ++i) {
    commands.push_back(parse_command(doc["commands"][i], i));
    if (!names.insert(commands.back().name).second) fail("command " + commands.back().name + " is listed twice");
  }
  std::vector<Event> events;
  std::set<std::string> event_names;
  for (std::size_t i = 0; i < doc["events"].size(); ++i) {
    events.push_back(parse_event(doc["events"][i], i));
    if (!event_names.insert(events.back().name).second) fail("event " + events.back().name + " is listed twice");
  }

  write_file(argv[2], cpp_table(commands, events), false);
  write_file(argv[3], ts_names(commands, events, false, "The names pages use for every command and event."));
  write_file(argv[4], ts_names(commands, events, true,
                               "The recovery window's own names: the commands and the event only it uses."));
  return 0;
}
