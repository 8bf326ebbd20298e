#pragma once
// A text-in, text-out case for the passes that only rewrite text.
#include <ostream>
#include <string_view>

#include "case_names.h"

namespace zidivar_test {

struct TextCase {
  std::string_view text;
  std::string_view expected;
};

inline void PrintTo(const TextCase& c, std::ostream* os) { *os << quoted(c.text); }

}  // namespace zidivar_test
