/*
 * Builds the refusal texts for JSON arguments and the non-template half of FieldReader. The
 * constructor, find and tag share value_ and error_: once error_ is set, tag stops before looking
 * anything up, so the first failure is the one that finish returns.
 */
#include "lib/dispatch_decode.h"

#include <fmt/format.h>

#include "lib/json_limits.h"

namespace zidivar_lib {

std::string describe_json(const Json& value) {
  // Replacing bad bytes keeps the description itself serialisable; a long
  // value is quoted only in part, so a refusal stays a sentence.
  const auto text = [&] { return at_most(value.dump(-1, ' ', false, Json::error_handler_t::replace)); };
  // Only scalars call text(), so refusing a large array or object never serialises it.
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", text());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", text());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", text());
    // No backticks here, because dump already puts the JSON quotes around a string.
    case Json::value_t::string: return "string " + text();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "nothing";
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json(found), expected);
}

FieldReader::FieldReader(const Json& value, std::string_view expected) : value_(value) {
  if (!value.is_object()) error_ = invalid_type(value, expected);
}

// Linear scan whose result points into value_. Callers check error_ first, since key() throws on
// an array's iterator.
const Json* FieldReader::find(std::string_view name) const {
  for (auto it = value_.begin(); it != value_.end(); ++it)
    if (it.key() == name) return &it.value();
  return nullptr;
}

// With variants {"a", "b"}, the word "b" gives 1 and "c" gives 2, the size, with error_ set.
// Callers' indexes therefore depend on the list's order.
std::size_t FieldReader::tag(std::string_view name, std::initializer_list<std::string_view> variants) {
  if (error_) return variants.size();
  const Json* found = find(name);
  if (!found) {
    error_ = "missing field `" + std::string(name) + "`";
    return variants.size();
  }
  if (!found->is_string()) {
    error_ = invalid_type(*found, "variant identifier");
    return variants.size();
  }
  const auto& word = found->get_ref<const std::string&>();
  std::size_t index = 0;
  for (std::string_view variant : variants) {
    if (variant == word) return index;
    ++index;
  }
  std::string known;
  // An empty `known` marks the first name, so commas fall only between names.
  for (std::string_view variant : variants) known += fmt::format("{}`{}`", known.empty() ? "" : ", ", variant);
  error_ = fmt::format("unknown variant `{}`, expected one of {}", at_most(word, quoted_name_bytes), known);
  return variants.size();
}

}  // namespace zidivar_lib
