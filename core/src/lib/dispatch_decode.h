#pragma once
// Reading a command's arguments out of JSON. Each failure is described as
// "invalid type: {found}, expected {expected}" (or "invalid value: ..." for a
// number out of range), which the dispatcher puts after "invalid args ...".
//
// An owner's structure becomes decodable by a function found next to it:
//   std::expected<EndListeningRequest, std::string>
//   decode_json(const Json& value, std::type_identity<EndListeningRequest>) {
//     FieldReader fields(value, "struct EndListeningRequest");
//     EndListeningRequest out;
//     fields.field("session_id", out.session_id);
//     return fields.finish(std::move(out));
//   }
#include <concepts>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace zidivar_lib {

using Json = nlohmann::ordered_json;

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"yes\"", "sequence" or "map".
std::string describe_json(const Json& value);
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
concept WholeNumber = std::integral<T> && !std::same_as<T, bool>;

// How the decoder names an integer type: "u32", "i64" ...
template <WholeNumber T>
std::string integer_name() {
  return (std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
}

template <class T>
std::expected<T, std::string> decode_value(const Json& value);

// An owner's structure: a decode_json overload found by argument-dependent lookup.
template <class T>
concept OwnerDecodable = requires(const Json& value) {
  { decode_json(value, std::type_identity<T>{}) } -> std::same_as<std::expected<T, std::string>>;
};

template <class T>
std::expected<T, std::string> decode_value(const Json& value) {
  if constexpr (std::same_as<T, bool>) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
  } else if constexpr (std::same_as<T, std::string>) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
  } else if constexpr (WholeNumber<T>) {
    // A number written with a fraction or an exponent is no whole number,
    // even when its value happens to be one.
    if (value.is_number_unsigned()) {
      const auto n = value.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(value, integer_name<T>()));
      return static_cast<T>(n);
    }
    if (value.is_number_integer()) {
      const auto n = value.get<std::int64_t>();
      if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return std::unexpected(invalid_value(value, integer_name<T>()));
      return static_cast<T>(n);
    }
    return std::unexpected(invalid_type(value, integer_name<T>()));
  } else if constexpr (std::same_as<T, double>) {
    if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
    return value.get<double>();
  } else if constexpr (is_optional<T>::value) {
    if (value.is_null()) return T{};
    auto inner = decode_value<typename T::value_type>(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T{std::move(*inner)};
  } else if constexpr (is_vector<T>::value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    T out;
    out.reserve(value.size());
    for (const Json& element : value) {
      auto item = decode_value<typename T::value_type>(element);
      if (!item) return std::unexpected(std::move(item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  } else {
    static_assert(OwnerDecodable<T>, "give the structure a decode_json(const Json&, std::type_identity<T>) beside it");
    return decode_json(value, std::type_identity<T>{});
  }
}

// Reads a structure's fields one by one; the first failure is kept and the
// later reads do nothing, so a decoder reads straight through.
class FieldReader {
 public:
  // `expected` names the structure in a type mismatch: "struct Note".
  FieldReader(const Json& value, std::string_view expected);

  // A missing field is refused, unless `out` is optional (then it is none).
  template <class T>
  void field(std::string_view name, T& out) {
    if (error_) return;
    const Json* found = find(name);
    if (!found) {
      if constexpr (is_optional<T>::value) {
        out.reset();
      } else {
        error_ = "missing field `" + std::string(name) + "`";
      }
      return;
    }
    auto decoded = decode_value<T>(*found);
    if (decoded) {
      out = std::move(*decoded);
    } else {
      error_ = std::move(decoded.error());
    }
  }

  // The variant a tagged structure names in its field `name`, as an index
  // into `variants`; variants.size() when the tag is missing or unknown.
  std::size_t tag(std::string_view name, std::initializer_list<std::string_view> variants);

  template <class T>
  std::expected<T, std::string> finish(T value) {
    if (error_) return std::unexpected(std::move(*error_));
    return value;
  }

 private:
  const Json* find(std::string_view name) const;

  const Json& value_;
  std::optional<std::string> error_;
};

}  // namespace zidivar_lib
