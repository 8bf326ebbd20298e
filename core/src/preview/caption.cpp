/*
 * Turns one recogniser result in JSON into the short caption text. assemble_caption has
 * read_record check and unpack the JSON, takes the text either from from_tokens or from the
 * record's own text field, then trims it and cuts it down from the front. A JSON that fails a
 * check leaves the candidate empty, so callers get an empty string and no error. Nothing is kept
 * between calls.
 */
#include "preview/caption.h"

#include <cstdlib>
#include <vector>

#include "models/json_reader.h"
#include "transforms/unicode.h"

namespace zidivar_lib::preview {
namespace {

using models::json_reader::Node;
namespace unicode = transforms::unicode;

struct ResultRecord {
  std::string text;
  std::vector<std::string> tokens;
  std::optional<std::vector<float>> timestamps;
};

bool is_number(const Node& n) {
  return n.kind == Node::Kind::unsigned_integer || n.kind == Node::Kind::negative || n.kind == Node::Kind::floating;
}

// Expects a node that is_number accepted: a floating node is parsed from its text, the two integer
// kinds from their own fields.
float as_float(const Node& n) {
  if (n.kind == Node::Kind::unsigned_integer) return static_cast<float>(n.number);
  if (n.kind == Node::Kind::negative) return static_cast<float>(n.negative);
  return std::strtof(n.text.c_str(), nullptr);
}

// The six keys the caption reads; none when any is missing or of the wrong type.
std::optional<ResultRecord> read_record(std::string_view json) {
  auto root = models::json_reader::read(json);  // a key given twice does not read
  if (!root || root->kind != Node::Kind::object) return std::nullopt;
  ResultRecord r;
  bool text = false, tokens = false, is_final = false;
  for (const auto& [key, v] : root->members) {
    if (key == "text") {
      if (v.kind != Node::Kind::string) return std::nullopt;
      r.text = v.text;
      text = true;
    } else if (key == "tokens") {
      if (v.kind != Node::Kind::array) return std::nullopt;
      for (const Node& t : v.items) {
        if (t.kind != Node::Kind::string) return std::nullopt;
        r.tokens.push_back(t.text);
      }
      tokens = true;
    } else if (key == "timestamps") {
      if (v.kind != Node::Kind::array) return std::nullopt;
      // An empty array still counts as timestamps given, which differs from a missing key when the
      // counts are compared later.
      r.timestamps.emplace();
      for (const Node& t : v.items) {
        if (!is_number(t)) return std::nullopt;
        r.timestamps->push_back(as_float(t));
      }
    } else if (key == "segment" || key == "start_time") {
      // These two are checked for type but not kept; a wrong type still rejects the whole record.
      if (!is_number(v)) return std::nullopt;
    } else if (key == "is_final") {
      if (v.kind != Node::Kind::boolean) return std::nullopt;
      is_final = true;
    }
  }
  // Only text, tokens and is_final must be present; timestamps, segment and start_time may be
  // absent.
  if (!text || !tokens || !is_final) return std::nullopt;
  return r;
}

// Needs timestamps set and as many of them as tokens, since both are indexed together;
// assemble_caption checks this first. Neighbouring tokens with exactly equal stamps form a run.
// Tokens a, b, a, a all stamped 0.4 are dropped together, b included, because a occurs three
// times; a, a, b would be kept whole.
std::string from_tokens(const ResultRecord& r) {
  std::string out;
  const auto& stamps = *r.timestamps;
  for (std::size_t start = 0; start < r.tokens.size();) {
    std::size_t end = start + 1;
    while (end < r.tokens.size() && stamps[end] == stamps[start]) ++end;
    bool repeated = false;
    for (std::size_t i = start; i < end && !repeated; ++i) {
      std::size_t seen = 0;
      for (std::size_t j = start; j < end; ++j) seen += r.tokens[j] == r.tokens[i] ? 1 : 0;
      repeated = seen >= 3;
    }
    if (!repeated) {
      for (std::size_t i = start; i < end; ++i) out += r.tokens[i];
    }
    start = end;
  }
  return out;
}

struct Scalar {
  char32_t cp;
  std::size_t at;  // byte offset
};

// Pairs each character with its byte offset, so the limit can count characters while substr cuts
// on bytes without splitting one.
std::vector<Scalar> scalars(std::string_view text) {
  std::vector<Scalar> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const unicode::Char c = unicode::decode(text, pos);
    out.push_back({c.cp, pos});
    pos += c.size;
  }
  return out;
}

}  // namespace

std::string assemble_caption(std::optional<std::string_view> json) {
  std::string candidate;
  if (json) {
    if (auto record = read_record(*json)) {
      if (!record->timestamps || record->timestamps->size() != record->tokens.size()) candidate = record->text;
      else candidate = from_tokens(*record);
    }
  }
  std::string_view kept = unicode::trim_white_space(candidate);
  const auto chars = scalars(kept);
  if (chars.size() > caption_max_chars) {
    // With 200 characters and a limit of 160, cut is 40. If character 39 is white space, a word
    // starts at 40 and all 160 stay; otherwise the start moves to the next white space. One
    // unbroken word has none, so it is cut at 40. The size test above keeps cut at 1 or more, so
    // cut - 1 is a valid index.
    const std::size_t cut = chars.size() - caption_max_chars;
    std::size_t from = cut;
    if (!unicode::is_white_space(chars[cut - 1].cp)) {
      // No partial word: start at the first white space of what is kept, if any.
      std::size_t i = cut;
      while (i < chars.size() && !unicode::is_white_space(chars[i].cp)) ++i;
      if (i < chars.size()) from = i;
    }
    kept = unicode::trim_white_space(kept.substr(chars[from].at));
  }
  return std::string(kept);
}

}  // namespace zidivar_lib::preview
