#include "lib/json_bounded.h"

#include <utility>
#include <vector>

#include "lib/json_key_index.h"
#include "lib/json_limits.h"
#include "lib/utf8.h"

namespace zidivar_lib {

std::string at_most(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  // Back off continuation bytes so the cut never splits a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "\u2026";
  return out;
}

namespace {

using Json = nlohmann::ordered_json;
// The object's storage as the plain vector it is: its own lookups search linearly.
using Members = Json::object_t::Container;

class BoundedBuilder : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return value(Json(nullptr)); }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
  bool string(string_t& v) override { return value(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    Open& top = stack_.back();
    Members& members = top.value->get_ref<Json::object_t&>();
    // A key given twice is refused: readers that take the first and readers
    // that take the last would act on different messages.
    if (find(top, members, k)) return false;
    members.emplace_back(std::move(k), nullptr);
    if (top.index) top.index->add(JsonKeyIndex::hash(members.back().first), members.size() - 1);
    if (!top.index && members.size() > json_indexed_members) build_index(top, members);
    top.slot = &members.back().second;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  std::optional<Json> result() {
    if (!stack_.empty() || !root_) return std::nullopt;
    return std::move(*root_);
  }

 private:
  struct Open {
    Json* value = nullptr;
    Json* slot = nullptr;  // the member the next value fills, in an object
    std::optional<JsonKeyIndex> index;
  };

  static Json* find(Open& top, Members& members, std::string_view k) {
    if (!top.index) {
      for (auto& [name, v] : members)
        if (name == k) return &v;
      return nullptr;
    }
    const auto key_at = [&](std::size_t i) -> std::string_view { return members[i].first; };
    if (const auto found = top.index->find(k, JsonKeyIndex::hash(k), key_at)) return &members[*found].second;
    return nullptr;
  }
  static void build_index(Open& top, Members& members) {
    top.index.emplace();
    for (std::size_t i = 0; i < members.size(); ++i) top.index->add(JsonKeyIndex::hash(members[i].first), i);
  }

  // Where a finished value goes: the root, the next array item or the member its key named.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &*root_;
    }
    Open& top = stack_.back();
    if (top.value->is_array()) {
      auto& items = top.value->get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *top.slot = std::move(v);
    return top.slot;
  }
  bool value(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json empty) {
    if (stack_.size() >= json_max_depth) return false;
    Json* at = place(std::move(empty));
    stack_.push_back(Open{at, nullptr, std::nullopt});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Open> stack_;
  std::optional<Json> root_;
};

}  // namespace

std::optional<Json> parse_json_bounded(std::string_view text) {
  BoundedBuilder builder;
  if (!Json::sax_parse(text, &builder)) return std::nullopt;
  return builder.result();
}

}  // namespace zidivar_lib
