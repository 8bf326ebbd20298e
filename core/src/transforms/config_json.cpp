/*
 * Each decoder fills a local struct from named JSON fields through a FieldReader, and `finish`
 * yields that struct or an error string, so every field must be read before `finish` takes it.
 */
#include "transforms/config_json.h"

namespace zidivar_lib::transforms {

std::expected<DictionaryRule, std::string> decode_json(const Json& value, std::type_identity<DictionaryRule>) {
  FieldReader fields(value, "struct DictionaryRule");
  DictionaryRule out;
  fields.field("from", out.from);
  fields.field("to", out.to);
  return fields.finish(std::move(out));
}

std::expected<Snippet, std::string> decode_json(const Json& value, std::type_identity<Snippet>) {
  FieldReader fields(value, "struct Snippet");
  Snippet out;
  fields.field("trigger", out.trigger);
  fields.field("expansion", out.expansion);
  return fields.finish(std::move(out));
}

}  // namespace zidivar_lib::transforms
