#pragma once
// A pill snapshot as a few words, for tests that read what the pill showed in
// a list of effects: "pill session 1 listening", "pill session 1 typing
// queued", "pill result 1 auto no-sound", "pill rest keycaps hidden".
#include <string>

#include <nlohmann/json.hpp>

namespace zidivar_test {

inline std::string pill_words(const nlohmann::ordered_json& s) {
  const auto& face = s.at("face");
  std::string out = "pill " + face.at("face").get<std::string>();
  const std::string kind = face.at("face").get<std::string>();
  if (kind == "session") {
    out += " " + std::to_string(face.at("session_id").get<std::uint64_t>()) + " " + face.at("phase").get<std::string>();
    if (face.at("queued").get<bool>()) out += " queued";
    if (!face.at("issue").is_null()) out += " issue";
  } else if (kind == "result") {
    out += " " + std::to_string(face.at("session_id").get<std::uint64_t>()) + " " + face.at("reason").get<std::string>() +
           " " + face.at("outcome").get<std::string>();
  }
  if (s.at("keycaps") == "hidden") out += " keycaps hidden";
  return out;
}

}  // namespace zidivar_test
