/*
 * Checks that recorded speech is either delivered in order or counted as lost, once. A chunk
 * destroyed with samples still inside adds them to its session's entry in a ledger, while
 * take_samples marks them as used. When the bounded channel is full, chunks wait in a backlog with
 * a sample limit, and a drain can send what remains from a thread of its own. DrainRig swaps that
 * thread for a stored function, so a test can run the drain when it likes. Delivery guards tell
 * the neighbours when a session is settled.
 */
#include "audio/chunk.h"

#include <gtest/gtest.h>

#include <thread>

#include "audio/fake_neighbours.h"
#include "support/wait.h"

namespace zidivar_lib::audio {
namespace {

using zidivar_test::FakeNeighbours;

// Chunks of one session whose first sample tells them apart, counted in a ledger of their own.
struct Maker {
  // Chunks point at this ledger and write to it when destroyed, so the Maker must outlive every
  // chunk it made.
  SpeechLossLedger ledger;
  std::uint64_t session = 1;
  // Fills the whole chunk with the tag, so the first sample identifies it however long it is.
  Chunk operator()(std::int16_t tag, std::size_t samples = 100) {
    Chunk c = Chunk::audio(session, std::vector<std::int16_t>(samples, tag), ChunkKind::live, 0, std::nullopt);
    c.dropped_speech = &ledger;
    return c;
  }
};

std::vector<std::int16_t> tags(Receiver<Chunk>& receiver) {
  std::vector<std::int16_t> out;
  for (auto r = receiver.try_recv(); r.status == RecvStatus::received; r = receiver.try_recv()) {
    // An empty chunk has no tag and shows up as -1.
    out.push_back(r.value->samples.empty() ? std::int16_t{-1} : r.value->samples.front());
    // Marks the samples as used; otherwise destroying the received chunk would count them as lost
    // and spoil the ledger checks.
    r.value->take_samples();
  }
  return out;
}

TEST(ChunkRecord, OneDestroyedWithSamplesCountsThemForItsSessionThenReleasesItsGuard) {
  Maker make;
  bool released = false;
  {
    Chunk c = make(7, 250);
    c.guard = DeliveryGuard([&] { released = true; });
    Chunk moved = std::move(c);  // the moved-from shell holds nothing to count
    EXPECT_TRUE(c.samples.empty());
  }
  EXPECT_TRUE(released);
  EXPECT_EQ(make.ledger.peek(1), 250u);
  {
    Chunk c = make(7, 300);
    // Once taken, the 300 samples are no longer the chunk's to lose, and the ledger stays at 250.
    c.take_samples();
  }
  EXPECT_EQ(make.ledger.peek(1), 250u);
  {
    Chunk target = make(1, 10);
    // Assignment destroys the 10 samples held before, and the end of the scope the 20 that
    // replaced them: 250 + 10 + 20 = 280.
    target = make(2, 20);  // the chunk it held is dropped
  }
  EXPECT_EQ(make.ledger.peek(1), 280u);
}

TEST(SpeechLoss, EachSessionTakesOnlyItsOwnDestroyedSpeech) {
  SpeechLossLedger ledger;
  ledger.add(4, 100);  // a cancelled session's chunks, destroyed late
  ledger.add(5, 30);
  ledger.add(5, 12);
  ledger.add(6, 1);
  // Adds up both entries of session 5 and removes them, so a second take finds nothing. Session 6
  // is newer and is kept.
  EXPECT_EQ(ledger.take(5), 42u);
  EXPECT_EQ(ledger.peek(4), 0u);  // older entries go with the take
  EXPECT_EQ(ledger.take(5), 0u);
  EXPECT_EQ(ledger.take(6), 1u);

  // The second count is recorded at the rate given third and is converted to 16,000 a second
  // before adding: 4800 * 16000 / 48000 = 1600.
  EXPECT_EQ(lost_speech_samples({1600, 4800, 48000, 160}), 1600u + 1600u + 160u);
  EXPECT_EQ(lost_speech_samples({0, 300, 16000, 0}), 300u);
  // 48,800 samples at 16,000 a second are 3.05 seconds, which the sentence gives with one decimal
  // as 3.0s.
  EXPECT_EQ(lost_speech_sentence(16000 * 3 + 800),
            "About 3.0s of what you said couldn't be transcribed — the computer fell behind. Try Polished mode for "
            "long dictations.");
}

TEST(ChunkBacklog, AFullChannelParksChunksThatLeaveInTheirOrder) {
  Maker make;
  auto [sender, receiver] = make_chunk_channel();
  ChunkBacklog backlog;
  // The channel holds four chunks, so 5, 6 and 7 are parked, 300 samples in all.
  for (std::int16_t t = 1; t <= 7; ++t) queue_chunk_with_backlog(backlog, sender, make(t));
  EXPECT_EQ(backlog.chunks.size(), 3u);
  EXPECT_EQ(backlog.samples, 300u);

  EXPECT_EQ(tags(receiver), (std::vector<std::int16_t>{1, 2, 3, 4}));
  // Queueing first sends what is parked. With the channel emptied, the three old chunks and the
  // new one just fit, in order.
  queue_chunk_with_backlog(backlog, sender, make(8));  // the backlog goes first
  EXPECT_EQ(tags(receiver), (std::vector<std::int16_t>{5, 6, 7, 8}));
  EXPECT_TRUE(backlog.chunks.empty());
  EXPECT_EQ(backlog.samples, 0u);
  EXPECT_EQ(make.ledger.peek(1), 0u);
}

TEST(ChunkBacklog, AChunkThatWouldPassTheLimitIsDroppedAndALaterSmallerOneKept) {
  Maker make;
  auto [sender, receiver] = make_chunk_channel();
  // Fills the channel, so everything queued below has to go to the backlog.
  for (std::int16_t t = 1; t <= 4; ++t) ASSERT_EQ(sender.try_send(make(t)), SendStatus::sent);
  ChunkBacklog backlog;
  EXPECT_EQ(backlog.limit, 5'312'000u);
  queue_chunk_with_backlog(backlog, sender, make(5, 2'000'000));
  queue_chunk_with_backlog(backlog, sender, make(6, 3'000'000));
  // The limit applies to the total with the new chunk included: 5,000,000 + 400,000 is over
  // 5,312,000, while the 312,000 that follow land exactly on it and are kept.
  queue_chunk_with_backlog(backlog, sender, make(7, 400'000));  // 5,400,000: too much
  queue_chunk_with_backlog(backlog, sender, make(8, 312'000));  // exactly the limit
  EXPECT_EQ(backlog.samples, 5'312'000u);
  EXPECT_EQ(backlog.dropped, 400'000u);
  // The refused chunk shows up in two places: the backlog's own dropped total and, through its
  // destruction, the session's ledger.
  EXPECT_EQ(make.ledger.peek(1), 400'000u);
  tags(receiver);
  send_chunk(backlog, sender);
  EXPECT_EQ(tags(receiver), (std::vector<std::int16_t>{5, 6, 8}));
}

TEST(ChunkBacklog, AClosedChannelDropsEveryChunkAndCountsItOnce) {
  Maker make;
  auto [sender, receiver] = make_chunk_channel();
  for (std::int16_t t = 1; t <= 4; ++t) ASSERT_EQ(sender.try_send(make(t)), SendStatus::sent);
  ChunkBacklog backlog;
  queue_chunk_with_backlog(backlog, sender, make(5, 10));
  queue_chunk_with_backlog(backlog, sender, make(6, 20));
  receiver.release();  // the four queued chunks are destroyed with it
  EXPECT_EQ(make.ledger.peek(1), 400u);

  // With the receiver gone, the parked 10 and 20 samples are dropped here, and the next call drops
  // its 40 at once. That makes 70 for the backlog, and 470 in the ledger with the 400 from the
  // channel.
  send_chunk(backlog, sender);
  queue_chunk_with_backlog(backlog, sender, make(7, 40));
  EXPECT_TRUE(backlog.chunks.empty());
  EXPECT_EQ(backlog.samples, 0u);
  EXPECT_EQ(backlog.dropped, 70u);
  EXPECT_EQ(make.ledger.peek(1), 470u);
}

// A backlog of `n` chunks of 100 samples for session 1.
ChunkBacklog backlog_of(Maker& make, int n, std::size_t samples = 100) {
  ChunkBacklog b;
  for (int i = 0; i < n; ++i) {
    b.chunks.push_back(make(static_cast<std::int16_t>(i + 1), samples));
    // Filled by hand, so the total has to be kept in step with the chunks. No limit is applied
    // here, and tags count from 1.
    b.samples += samples;
  }
  return b;
}

// A drain of session 1's backlog, with its own bookkeeping and a spawner
// that keeps the drain's body for the test to run.
struct DrainRig {
  // Declared first and so destroyed last: chunks still in the channel or in the stored body write
  // to its ledger as they go.
  Maker make;
  std::shared_ptr<FakeNeighbours> neighbours = std::make_shared<FakeNeighbours>();
  // A book for each rig keeps the counts of running drains and held samples from leaking between
  // tests.
  DrainBook book;
  Sender<Chunk> sender;
  Receiver<Chunk> receiver;
  std::atomic<bool> started{false};
  std::function<void()> body;
  DrainRig() { std::tie(sender, receiver) = make_chunk_channel(); }

  // Without a spawner the drain's body is only stored, and nothing is sent until the test calls
  // it.
  DrainDecision drain(int chunks, std::size_t samples, SpawnThread spawn = nullptr) {
    if (!spawn)
      spawn = [this](std::string name, std::function<void()> b) {
        EXPECT_EQ(name, "zidivar-chunk-drain");
        body = std::move(b);
        return std::expected<void, std::error_code>();
      };
    ChunkBacklog backlog = backlog_of(make, chunks, samples);
    return drain_backlog(backlog, sender, 1, started, {neighbours, &book, std::move(spawn)});
  }
  // Needs both signs: the neighbours were told of a settled session, and no delivery is still
  // undecided.
  bool settled() {
    return neighbours->read([&] { return neighbours->settled && neighbours->undecided == 0; });
  }
};

TEST(ChunkDrain, AtMostTwoDrainsHoldingAtMostTheLimitAreAdmitted) {
  struct Case {
    std::uint64_t running;
    std::uint64_t held;
    std::size_t samples;
    DrainDecision want;
  };
  // A drain starts only if fewer than two run and the held samples plus its own stay within
  // 5,312,000. The fourth row is one over, 5,311,901 + 100 = 5,312,001, and the last is exactly at
  // the limit.
  const Case cases[] = {
      {0, 0, 100, DrainDecision::started},       {1, 5'000'000, 100, DrainDecision::started},
      {2, 0, 100, DrainDecision::refused},       {1, 5'311'901, 100, DrainDecision::refused},
      {0, 0, 5'312'000, DrainDecision::started},
  };
  for (const Case& c : cases) {
    DrainRig rig;
    rig.book.running = c.running;
    rig.book.samples = c.held;
    EXPECT_EQ(rig.drain(1, c.samples), c.want) << c.running << "/" << c.held;
    EXPECT_EQ(rig.started.load(), c.want == DrainDecision::started);
    if (c.want == DrainDecision::refused) {
      EXPECT_EQ(rig.make.ledger.peek(1), c.samples);  // destroyed, so counted as lost
      EXPECT_FALSE(rig.body);
      EXPECT_EQ(rig.book.running.load(), c.running);
      EXPECT_EQ(rig.book.samples.load(), c.held);
      continue;
    }
    EXPECT_EQ(rig.book.running.load(), c.running + 1);
    ASSERT_TRUE(rig.body);
    // Runs the drain on this thread, which can't block because the single chunk and the closing
    // message fit in the empty channel.
    rig.body();
    rig.body = nullptr;  // the thread's closure ends
    EXPECT_EQ(rig.book.running.load(), c.running);
    EXPECT_EQ(rig.book.samples.load(), c.held);
    // The delivered chunk still sits in the channel with its samples, so nothing has been counted
    // as lost.
    EXPECT_EQ(rig.make.ledger.peek(1), 0u);
  }
}

TEST(ChunkDrain, SendsTheChunksInOrderWaitingForRoomThenThePendingDelivery) {
  DrainRig rig;
  ASSERT_EQ(rig.drain(7, 100, spawn_named_thread), DrainDecision::started);
  // Reads reliably while the drain runs: seven chunks don't fit in four places and nothing has
  // been received, so it can't have finished.
  EXPECT_EQ(rig.neighbours->read([&] { return rig.neighbours->undecided; }), 1u);

  std::vector<std::int16_t> got;
  for (int i = 0; i < 8; ++i) {
    auto r = rig.receiver.recv_for(zidivar_test::scaled(std::chrono::seconds(5)));
    ASSERT_EQ(r.status, RecvStatus::received);
    if (r.value->session_end) {
      EXPECT_EQ(r.value->kind, ChunkKind::none);
      EXPECT_FALSE(rig.settled());
      // Destroying the closing chunk is what settles the session, so merely receiving it, as
      // checked above, is not enough.
      r.value.reset();  // the chunk worker's end-of-session work is done
      EXPECT_TRUE(rig.settled());
      got.push_back(-1);
      continue;
    }
    got.push_back(r.value->take_samples().front());
  }
  EXPECT_EQ(got, (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, -1}));
  // Gives up the test's own sender, leaving the drain's as the last. The disconnect below
  // therefore means that the drain has ended, and the counts can be read.
  rig.sender.release();
  EXPECT_EQ(rig.receiver.recv_for(zidivar_test::scaled(std::chrono::seconds(5))).status, RecvStatus::disconnected);  // the drain let go
  EXPECT_EQ(rig.book.running.load(), 0u);
  EXPECT_EQ(rig.book.samples.load(), 0u);
}

TEST(ChunkDrain, AChannelThatClosesWhileDrainingFilesTheLostSecondsOnce) {
  DrainRig rig;
  // These chunks are empty, so they take up the four places without adding to the lost samples.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(rig.sender.try_send(rig.make(0, 0)), SendStatus::sent);  // no room left
  ASSERT_EQ(rig.drain(6, 8000), DrainDecision::started);
  // The thread gets a copy of the body; the rig's copy is cleared after the join, so that nothing
  // of the drain remains when the counts are checked.
  std::thread drain(rig.body);  // waits for room that never comes
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rig.receiver.release();  // the chunk worker goes away
  drain.join();
  rig.body = nullptr;

  auto rows = rig.neighbours->read([&] { return rig.neighbours->problem_rows; });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, 1u);
  // None of the six chunks could be sent, so the row reports 6 * 8000 = 48,000 samples.
  EXPECT_EQ(rows[0].second, lost_speech_sentence(48'000));
  EXPECT_EQ(rig.make.ledger.peek(1), 0u);  // the drain's own row is the only report of them
  EXPECT_TRUE(rig.settled());
  EXPECT_EQ(rig.book.running.load(), 0u);
  EXPECT_EQ(rig.book.samples.load(), 0u);
}

TEST(ChunkDrain, ADrainThatCannotStartLosesItsChunksAndSettlesItsDelivery) {
  DrainRig rig;
  // Fails as a system out of threads would, and destroys the body it was handed without running
  // it.
  auto refused = [](std::string, std::function<void()>) {
    return std::expected<void, std::error_code>(
        std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again)));
  };
  EXPECT_EQ(rig.drain(3, 100, refused), DrainDecision::not_started);
  EXPECT_FALSE(rig.started.load());
  EXPECT_EQ(rig.make.ledger.peek(1), 300u);
  EXPECT_TRUE(rig.settled());
  // Admission had already counted this drain, so both figures must come back to 0, or failed
  // starts would use up the places for later drains.
  EXPECT_EQ(rig.book.running.load(), 0u);
  EXPECT_EQ(rig.book.samples.load(), 0u);
  // Neither a chunk nor a closing message was sent; the delivery was settled without the channel.
  EXPECT_EQ(rig.receiver.try_recv().status, RecvStatus::empty);
}

}  // namespace
}  // namespace zidivar_lib::audio
