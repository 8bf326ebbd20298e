/*
 * Races eight threads, each with its own copy of one responder, to show that the copies share a
 * single answer: one reply is delivered, and later ones are refused.
 */
#include "lib/invocation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zidivar_lib {
namespace {

TEST(Responder, OnlyTheFirstReplyReachesThePageEvenAcrossThreads) {
  std::atomic<int> delivered{0};
  Reply last;
  Responder responder([&](Reply r) {
    delivered.fetch_add(1);
    last = std::move(r);
  });
  std::vector<std::thread> racers;
  for (int i = 0; i < 8; ++i) {
    racers.emplace_back([responder, i]() mutable {
      if (i % 2 == 0) responder.resolve(i);
      else responder.reject("refused");
    });
  }
  // Joining first makes the count final and the handler's plain write to last finished.
  for (auto& t : racers) t.join();
  EXPECT_EQ(delivered.load(), 1);
  EXPECT_TRUE(responder.answered());
  EXPECT_FALSE(responder.resolve(99));
  EXPECT_EQ(delivered.load(), 1);
}

}  // namespace
}  // namespace zidivar_lib
