#pragma once
// A JSON reader for the model manifests: a member given twice is an error,
// and every value keeps where it ends, so a failure can name its line and
// column the way a hand-edited file needs.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zidivar_lib::models::json_reader {

struct Node {
  enum class Kind { null, boolean, negative, unsigned_integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t number = 0;  // the value of an unsigned integer
  std::int64_t negative = 0;  // the value of a negative integer
  std::string text;           // the value of a string; a number's own digits when it is not a 64-bit integer
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;  // in file order
  std::size_t end = 0;                                 // byte offset just past the value
};

// Reads one JSON document. The error carries its line and column.
std::expected<Node, std::string> read(std::string_view text);

// Why a document did not read, for readers that report the kind and the place themselves.
struct ReadError {
  enum class Category { syntax, eof, data };
  Category category = Category::syntax;
  std::size_t offset = 0;  // where the parser stopped
  std::string message;     // as read() words it
};
struct ReadOptions {
  // Off: a member given twice is kept twice, for the caller to judge.
  bool refuse_duplicates = true;
};
std::expected<Node, ReadError> read_detailed(std::string_view text, ReadOptions options = {});

// As read_detailed, but the items of a root array are handed to `item` one by
// one as each ends, and not kept, so a long list never stands whole in memory
// beside the rows made of it. A false answer stops the read with a data error
// at that item. The answer is the root, without its items.
using ItemSink = std::function<bool(Node& item)>;
std::expected<Node, ReadError> read_items(std::string_view text, const ItemSink& item, ReadOptions options = {});

// As read_items, over a text that `fill` hands over a chunk at a time (it
// answers how many bytes it wrote into `into`, 0 at the end), so the text is
// never held whole either. `size` is the text's length, to tell a text cut
// short from a malformed one; error messages name the byte offset.
using ChunkFill = std::function<std::size_t(char* into, std::size_t room)>;
std::expected<Node, ReadError> read_items_streamed(const ChunkFill& fill, std::size_t size, const ItemSink& item,
                                                   ReadOptions options = {});

// The place of the first member whose key an earlier member already has.
std::optional<std::size_t> first_repeated_member(const Node& object);

// Line (from 1) and column (the byte offset into that line) of a byte offset.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset);

// "{what} at line {} column {}" for a byte offset into `text`.
std::string located(std::string_view text, std::size_t offset, std::string_view what);

// What a value is, for "invalid type" messages: "string", "boolean", ...
std::string_view kind_name(Node::Kind kind);

}  // namespace zidivar_lib::models::json_reader
