#pragma once
// Keeping marked spans on their words while later passes rewrite the text.
//
// diff_align pairs the characters of two texts by a shortest edit script, so
// a span can be followed from the old text into the new one; carry_marks
// keeps a mark only where every character of its span survived unchanged and
// in one piece. A pass that knows its own edits moves marks with
// move_marks_past_edits instead.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "transforms/output.h"

namespace zidivar_lib::transforms {

// A text's characters in order, with the byte offset each starts at.
struct CharacterList {
  std::vector<char32_t> chars;
  std::vector<std::size_t> offsets;
};

// A byte that is not well-formed UTF-8 stands as 0xDC00 plus its value, a
// lone surrogate no decoded character can be, so two different stray bytes
// never count as the same character.
CharacterList character_list(std::string_view text);

// For each old character, the index of the new character it was kept as, or
// nothing when it was deleted or changed.
using Alignment = std::vector<std::optional<std::size_t>>;

// The greedy forward search of Myers' O(ND) difference algorithm over what
// lies between the common prefix and suffix, at most 1000 edits deep.
// Nothing when the texts need more edits than that.
std::optional<Alignment> diff_align(std::span<const char32_t> old_chars, std::span<const char32_t> new_chars);

// The marks of the old text whose every character was kept, in order, as
// consecutive characters of the new text, moved there; the rest are dropped.
std::vector<CorrectionMark> carry_marks(std::span<const CorrectionMark> marks, std::string_view old_text,
                                        const CharacterList& old_list, std::string_view new_text,
                                        const CharacterList& new_list, const Alignment& alignment);

// Carries the dictionary marks across the Format-as-I-speak rewrite from
// `before` to `after`; when the texts cannot be aligned, all are dropped.
std::vector<CorrectionMark> carry_marks_across(std::string_view before, std::string_view after,
                                               std::vector<CorrectionMark> marks);

// [start, end) of the old text was replaced by new_size bytes.
struct TextEdit {
  std::size_t start;
  std::size_t end;
  std::size_t new_size;
};

// Drops the marks an edit overlaps and moves the others by what the edits
// before them added or took away. `marks` are sorted by start, `edits` in
// text order and apart.
std::vector<CorrectionMark> move_marks_past_edits(std::vector<CorrectionMark> marks, std::span<const TextEdit> edits);

}  // namespace zidivar_lib::transforms
