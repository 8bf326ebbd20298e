/*
 * Turns JSON text into a tree of Nodes by letting nlohmann's SAX parser drive a builder. Each
 * reading function owns a byte counter that its iterators advance as the parser pulls text, and
 * the builder reads the same counter to stamp where values end and where a read failed. Callbacks
 * answer false to stop the parse, and the outcome is then taken from the builder's result(), not
 * from the parser. The item-wise variants hand over the elements of a root array instead of
 * keeping them. The remaining helpers turn offsets into lines and find repeated keys in a finished
 * tree.
 */
#include "models/json_reader.h"

#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

#include "lib/json_key_index.h"
#include "lib/json_limits.h"

namespace zidivar_lib::models::json_reader {
namespace {

// Walks the text like a pointer and keeps, outside the parser, how far the
// parser has read: the SAX callbacks give no positions of their own.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  const char* base = nullptr;
  // Points at the counter in the reading function, so copies the parser makes of this iterator
  // still report to the one place the builder reads.
  std::size_t* consumed = nullptr;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    *consumed = static_cast<std::size_t>(at - base);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at == other.at; }
};

// The same walk over text that arrives a chunk at a time, so the whole of a
// long file never stands in memory beside what is made of it. Copies share
// one reader: the parser only ever moves forward.
struct ChunkReader {
  const ChunkFill* fill = nullptr;
  std::vector<char> buffer = std::vector<char>(64 * 1024);
  std::size_t at = 0;
  std::size_t have = 0;
  // Latched once fill answers 0, so fill is not called again after it has signalled the end.
  bool ended = false;
  std::size_t* consumed = nullptr;

  // Refills only when the chunk is used up, overwriting it; a byte of the previous chunk can't be
  // read afterwards.
  bool ready() {
    if (at < have) return true;
    if (ended) return false;
    at = 0;
    have = (*fill)(buffer.data(), buffer.size());
    ended = have == 0;
    return !ended;
  }
};

struct ChunkIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  ChunkReader* reader = nullptr;  // none: the end

  // Valid only after a comparison with the end has found a byte: stepping past a chunk's last byte
  // leaves `at` equal to `have` until ready() loads the next chunk.
  reference operator*() const { return reader->buffer[reader->at]; }
  ChunkIterator& operator++() {
    ++reader->at;
    ++*reader->consumed;
    return *this;
  }
  ChunkIterator operator++(int) {
    ChunkIterator before = *this;
    ++*this;
    return before;
  }
  // Answers only whether both sides are at the end, which is the one question the parser asks; two
  // iterators with bytes left compare unequal even on the same reader. Comparing may call fill,
  // since ready() loads the next chunk here.
  bool operator==(const ChunkIterator& other) const {
    const bool end = reader == nullptr || !reader->ready();
    const bool other_end = other.reader == nullptr || !other.reader->ready();
    return end && other_end;
  }
};

// Compared with the number of containers already open, before the new one is pushed, so exactly
// this many nested levels are accepted and the next one is refused.
constexpr std::size_t max_depth = json_max_depth;


// Builds the tree from the parser's callbacks. Scalars go straight to value(); an object or array
// waits on stack_ until its end callback, and only then joins its parent. It keeps references and
// pointers to the text, the counter and the item sink, so these must outlive it.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  TreeBuilder(std::string_view text, const std::size_t& consumed, ReadOptions options, const ItemSink* item = nullptr)
      : text_(text), size_(text.size()), consumed_(consumed), options_(options), item_(item) {}
  // A streamed text: only its length is known here.
  TreeBuilder(std::size_t size, const std::size_t& consumed, ReadOptions options, const ItemSink* item)
      : size_(size), streamed_(true), consumed_(consumed), options_(options), item_(item) {}

  bool null() override { return value(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.kind = Node::Kind::boolean;
    n.boolean = v;
    return value(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    Node n;
    // The parser hands "-0" over as a signed zero; it is still a size of zero.
    n.kind = v < 0 ? Node::Kind::negative : Node::Kind::unsigned_integer;
    // Only one of the two fields carries the value: -5 gives number 0 and negative -5, while -0
    // gives an unsigned 0.
    n.number = v < 0 ? 0 : static_cast<std::uint64_t>(v);
    n.negative = v < 0 ? v : 0;
    return value(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.kind = Node::Kind::unsigned_integer;
    n.number = v;
    return value(std::move(n));
  }
  // Keeps the digits as written and ignores the converted double, so nothing is rounded. Integers
  // beyond 64 bits also arrive here, such as 18446744073709551616, one more than the largest
  // unsigned value.
  bool number_float(number_float_t, const string_t& raw) override {
    Node n;
    n.kind = Node::Kind::floating;
    n.text = raw;
    return value(std::move(n));
  }
  bool string(string_t& v) override {
    Node n;
    n.kind = Node::Kind::string;
    // The SAX interface lets a handler move the string out, which saves a copy.
    n.text = std::move(v);
    return value(std::move(n));
  }
  bool binary(binary_t&) override { return fail("binary values are not JSON", ReadError::Category::syntax); }
  bool start_object(std::size_t) override {
    if (stack_.size() >= max_depth) return fail("nesting too deep", ReadError::Category::syntax);
    Node n;
    n.kind = Node::Kind::object;
    stack_.push_back(Open{std::move(n), {}, std::nullopt});
    return true;
  }
  bool key(string_t& k) override {
    Open& top = stack_.back();
    // Must come before the key is moved away. The check covers this object alone, so the same key
    // in a nested or neighbouring object is fine.
    if (options_.refuse_duplicates && seen_before(top, k)) return fail("duplicate member", ReadError::Category::data);
    top.key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (stack_.size() >= max_depth) return fail("nesting too deep", ReadError::Category::syntax);
    Node n;
    n.kind = Node::Kind::array;
    stack_.push_back(Open{std::move(n), {}, std::nullopt});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // The library's message already names the line and column; drop its tag.
    std::string message = ex.what();
    if (const auto cut = message.find("] "); message.starts_with("[json.exception.") && cut != std::string::npos) {
      message.erase(0, cut + 2);
    }
    // The cause is judged by position: "[1," fails with all 3 bytes read and counts as eof, while
    // "[1,x]" fails after 4 of 5 and counts as syntax.
    const bool at_end = consumed_ >= size_;
    error_ = ReadError{at_end ? ReadError::Category::eof : ReadError::Category::syntax, consumed_, std::move(message)};
    return false;
  }

  std::expected<Node, ReadError> result() {
    // The error is looked at first because a root can exist beside one: in "1 2" the 1 is already
    // stored when the parser rejects what follows.
    if (error_) return std::unexpected(*error_);
    if (!root_) return std::unexpected(ReadError{ReadError::Category::eof, consumed_, "no JSON value"});
    return std::move(*root_);
  }

 private:
  struct Open {
    Node node;
    // The key whose value is still being read; value() moves it into members together with that
    // value. Unused for arrays.
    std::string key;
    // Its keys, once the object is large enough to need them hashed.
    std::optional<JsonKeyIndex> index;
  };

  // Linear in the object's size overall: small objects are scanned, larger ones hashed.
  static bool seen_before(Open& top, std::string_view k) {
    const auto& members = top.node.members;
    // Built once, when a key arrives and the object already has json_indexed_members members;
    // those are entered first so that earlier keys are found too.
    if (!top.index && members.size() >= json_indexed_members) {
      top.index.emplace();
      for (std::size_t i = 0; i < members.size(); ++i) top.index->add(JsonKeyIndex::hash(members[i].first), i);
    }
    if (!top.index) {
      for (const auto& [existing, ignored] : members)
        if (existing == k) return true;
      return false;
    }
    const std::size_t hash = JsonKeyIndex::hash(k);
    // The index is given hashes and places only; the key text is fetched from members by place, so
    // index entry i must keep matching members[i].
    const auto key_at = [&](std::size_t i) -> std::string_view { return members[i].first; };
    if (top.index->find(k, hash, key_at)) return true;
    // The member this key names is appended when its value ends.
    top.index->add(hash, members.size());
    return false;
  }

  // Gives a finished value to its parent: the root if nothing is open, the pending key of an open
  // object, the sink, or an open array.
  bool value(Node n) {
    n.end = consumed_;
    if (stack_.empty()) {
      root_ = std::move(n);
    } else if (Open& top = stack_.back(); top.node.kind == Node::Kind::object) {
      // The sink branch follows the object case, so a stack of one there means a root array. Items
      // nested deeper stay in their own parent, and a root object is returned whole without the
      // sink being called.
      top.node.members.emplace_back(std::move(top.key), std::move(n));
    } else if (item_ != nullptr && stack_.size() == 1) {
      if (!(*item_)(n)) {
        error_ = ReadError{ReadError::Category::data, consumed_, where("refused item")};
        return false;
      }
    } else {
      top.node.items.push_back(std::move(n));
    }
    return true;
  }
  bool close() {
    Node done = std::move(stack_.back().node);
    // Popped before value() runs, because value() takes the back of the stack as the parent.
    stack_.pop_back();
    return value(std::move(done));
  }
  bool fail(std::string_view what, ReadError::Category category) {
    error_ = ReadError{category, consumed_, where(what)};
    return false;
  }
  std::string where(std::string_view what) const {
    // Streamed text is not kept, so there is nothing to count lines in and the byte offset is
    // named instead.
    if (streamed_) return std::string(what) + " at byte " + std::to_string(consumed_);
    return located(text_, consumed_, what);
  }

  std::string_view text_;
  std::size_t size_ = 0;
  bool streamed_ = false;
  // A live reference, not a snapshot: it moves on between callbacks as the parser reads.
  const std::size_t& consumed_;
  ReadOptions options_;
  const ItemSink* item_ = nullptr;
  std::vector<Open> stack_;
  std::optional<Node> root_;
  std::optional<ReadError> error_;
};

}  // namespace

std::expected<Node, ReadError> read_detailed(std::string_view text, ReadOptions options) {
  std::size_t consumed = 0;
  TreeBuilder builder(text, consumed, options);
  const CountingIterator first{text.data(), text.data(), &consumed};
  const CountingIterator last{text.data() + text.size(), text.data(), &consumed};
  // The returned bool is dropped, since the builder already holds either the error or the root.
  // Empty text ends as an eof error, with 0 of 0 bytes read.
  nlohmann::json::sax_parse(first, last, &builder);
  return builder.result();
}

std::expected<Node, ReadError> read_items(std::string_view text, const ItemSink& item, ReadOptions options) {
  std::size_t consumed = 0;
  TreeBuilder builder(text, consumed, options, &item);
  const CountingIterator first{text.data(), text.data(), &consumed};
  const CountingIterator last{text.data() + text.size(), text.data(), &consumed};
  nlohmann::json::sax_parse(first, last, &builder);
  return builder.result();
}

std::expected<Node, ReadError> read_items_streamed(const ChunkFill& fill, std::size_t size, const ItemSink& item,
                                                   ReadOptions options) {
  std::size_t consumed = 0;
  // The size only decides between eof and syntax when parsing fails; how much is read depends on
  // fill answering 0.
  TreeBuilder builder(size, consumed, options, &item);
  ChunkReader reader{.fill = &fill, .consumed = &consumed};
  nlohmann::json::sax_parse(ChunkIterator{&reader}, ChunkIterator{}, &builder);
  return builder.result();
}

std::expected<Node, std::string> read(std::string_view text) {
  // Uses the default options, so repeated members are refused; the error's category and offset are
  // dropped.
  auto node = read_detailed(text);
  if (!node) return std::unexpected(std::move(node.error().message));
  return std::move(*node);
}

// Meant for objects that may hold repeats, as when read with refuse_duplicates off. Answers the
// later of the two places: keys a, b, a give 2. Small objects are compared pairwise, larger ones
// through hashes, with the same answer.
std::optional<std::size_t> first_repeated_member(const Node& object) {
  if (object.members.size() <= json_indexed_members) {
    for (std::size_t i = 1; i < object.members.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (object.members[i].first == object.members[j].first) return i;
    return std::nullopt;
  }
  JsonKeyIndex seen;
  const auto key_at = [&](std::size_t i) -> std::string_view { return object.members[i].first; };
  for (std::size_t i = 0; i < object.members.size(); ++i) {
    const std::size_t hash = JsonKeyIndex::hash(object.members[i].first);
    // Looked up before being added, or every member would find itself.
    if (seen.find(object.members[i].first, hash, key_at)) return i;
    seen.add(hash, i);
  }
  return std::nullopt;
}

std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  // An offset past the end is treated as the end of the text.
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start};
}

std::string located(std::string_view text, std::size_t offset, std::string_view what) {
  const auto [line, column] = line_and_column(text, offset);
  return std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string_view kind_name(Node::Kind kind) {
  switch (kind) {
    case Node::Kind::null: return "null";
    case Node::Kind::boolean: return "boolean";
    case Node::Kind::negative: return "negative integer";
    case Node::Kind::unsigned_integer: return "integer";
    case Node::Kind::floating: return "floating point number";
    case Node::Kind::string: return "string";
    case Node::Kind::array: return "sequence";
    case Node::Kind::object: return "map";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new kind is not handled.
  return "value";
}

}  // namespace zidivar_lib::models::json_reader
