#pragma once
#include <gtest/gtest.h>

#include <string>

namespace zidivar_test {

// Death tests that share a temporary folder with their parent fork without
// re-running the test body, so the child sees the parent's folder. Use only
// where the test has started no threads before the death statement.
class ForkedDeathTests {
 public:
  ForkedDeathTests() : saved_(GTEST_FLAG_GET(death_test_style)) { GTEST_FLAG_SET(death_test_style, "fast"); }
  ~ForkedDeathTests() { GTEST_FLAG_SET(death_test_style, saved_); }

 private:
  std::string saved_;
};

}  // namespace zidivar_test
