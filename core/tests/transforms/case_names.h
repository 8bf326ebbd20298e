#pragma once
// Readable, stable names and printouts for the table-driven transform tests:
// the cases are named by their text, not by their place in the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

#include "transforms/unicode.h"

namespace zidivar_test {

// The text in quotes, with control characters and bytes that are not UTF-8
// escaped: the test listing must stay one well-formed line per case, or the
// test runner drops the case.
inline std::string quoted(std::string_view text) {
  using zidivar_lib::transforms::unicode::decode;
  using zidivar_lib::transforms::unicode::ill_formed;
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = decode(text, pos);
    if (c.cp < 0x20 || c.cp == 0x7F || (c.cp == ill_formed && c.size == 1)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[pos]));
      out += escaped;
    } else {
      out.append(text, pos, c.size);
    }
    pos += c.size;
  }
  return out + "\"";
}

// The case's ASCII letters and digits (words joined by '_'), then its index,
// which keeps two cases with the same letters apart.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
  constexpr std::size_t most = 40;
  std::string name;
  bool gap = false;
  for (const char ch : std::string_view(info.param.text)) {
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!keep) {
      gap = !name.empty();
      continue;
    }
    if (name.size() >= most) break;
    if (gap) name += '_';
    gap = false;
    name += ch;
  }
  return (name.empty() ? "case" : name) + "_" + std::to_string(info.index);
}

}  // namespace zidivar_test
