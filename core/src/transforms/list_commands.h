#pragma once
// Spoken lists: "bullet point", "numbered list", "next item", "number two" …
// and points counted out after a list was announced ("A list of chores. One,
// the dog. Two, the cat.") become list lines, one item per line.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "transforms/config.h"

namespace zidivar_lib::transforms {

// `capitalise_items` is false for a terminal, where items keep the speaker's
// letters. `ended_with_break`: the text ended with a spoken break that was
// not written, so the last item is tidied for the next piece to follow it.
std::string format_list_commands(std::string_view text, std::span<const Snippet> snippets, bool capitalise_items,
                                 bool ended_with_break);

enum class ListStyle : std::uint8_t { bulleted = 0, numbered = 1, none = 2 };

enum class CueKind : std::uint8_t {
  bullet_item = 0,
  list_start = 1,
  next_item = 2,
  spoken_number = 3,
  number_with_letter = 4,
  counted_point = 5,
};

// What the walk found where a word starts: its words are [start, end).
struct ItemCue {
  CueKind kind;
  std::uint32_t value = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  ListStyle starts = ListStyle::none;  // for list_start
};

// A counted point at `pos` ("One," "second:" "3;"), unless another count
// follows it, as in "one, two, three".
std::optional<ItemCue> find_counted_point(std::string_view text, std::size_t pos);

// Whether a point whose first character is `first` may open an item after
// `before`: at the start, after a line feed or a pause mark, or capitalised.
bool at_item_boundary(std::string_view before, char32_t first);

// Whether an item of a bulleted (numbered) list made of `text` would be
// followed by a further item inside it.
bool probe_further_item(std::string_view text, bool numbered, std::span<const Snippet> snippets);

// Whether `wanted` uses of "next item" that open real items follow within
// the sentence (and, with `newline_ends`, the line), each within six words.
bool next_item_follows(std::string_view text, std::uint32_t wanted, bool newline_ends,
                       std::span<const Snippet> snippets);

// Whether words that could fill an item follow, past commands and spoken numbers.
bool item_content_follows(std::string_view text, std::span<const Snippet> snippets);

// The words of the item on the last line of `output`, without the marks and
// spaces at their end; nothing when that line is no item.
std::optional<std::string_view> current_item_content(std::string_view output);

}  // namespace zidivar_lib::transforms
