// The chunk worker over scripted recognition and a recording delivery: the
// seam between chunks of a session (continuation, pause paragraphs, spoken
// breaks), what each failure leaves behind, the cancel rule, and the thread
// that serves every dictation in channel order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/threads.h"
#include "stats/stats.h"
#include "platform/log_capture.h"
#include "support/wait.h"
#include "worker/chunk_fixture.h"
#include "audio/speech_loss.h"
#include "verdict/history_seam.h"
#include "worker/scripted_engine.h"

namespace zidivar_lib::worker {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zidivar_test::LogCapture;
using zidivar_test::SaidChunk;

// Makes a chunk of constant, non-zero samples; the words come from the scripted engine, not from
// this audio. At 16 samples per millisecond the default 16000 samples last one second. The
// trailing milliseconds say how much silence ends the chunk, which the next chunk's pause is
// measured from.
audio::Chunk live(std::uint64_t session, std::uint32_t trailing_ms = 0, std::size_t samples = 16000,
                  audio::ChunkKind kind = audio::ChunkKind::live) {
  return audio::Chunk::audio(session, std::vector<std::int16_t>(samples, 900), kind, trailing_ms, std::nullopt);
}

class ChunkWorker : public zidivar_test::ChunkWorkerFixture {
 public:
  ChunkWorker() {
    // The engine member has its initializer, so it exists before this body runs. It is shared with
    // the loaded model, which lets a test script it after loading.
    load_engine(engine);
    seam = delivery.seam();
    LogCapture::active();
    LogCapture::clear();
  }

  // Says `text` as one chunk of the session and runs it through the worker's step and report.
  std::optional<ChunkFailure> run(std::uint64_t session, const SaidChunk& said, std::uint32_t trailing_ms = 0) {
    // The script must be queued before the step runs, because the decode takes its answer from
    // there.
    engine->say(said);
    audio::Chunk chunk = live(session, trailing_ms);
    auto failure = transcribe_and_inject_chunk(app, chunk, seam);
    // Reporting is a separate call on the failure the step returned. Tests that want the bare
    // result call the step themselves and so see no notices or outcome filings.
    if (failure) report_chunk_failure(app, session, *failure, seam);
    return failure;
  }

  std::vector<std::string> injections() { return effects_with("inject "); }

  std::shared_ptr<zidivar_test::ScriptedEngine> engine = std::make_shared<zidivar_test::ScriptedEngine>();
  DeliverySeam seam;
};

// Two chunks of one session and what the second must deliver. The pause between them is the
// trailing silence of the first plus the leading silence given in the second's SaidChunk.
struct SeamCase {
  std::string name;
  SaidChunk first;
  std::uint32_t first_trailing_ms;
  SaidChunk second;
  InjectMode method;
  bool punctuation_off;
  bool format_as_i_speak;
  std::string second_delivery;
};

TEST_F(ChunkWorker, TheSeamWithThePreviousChunkDecidesCaseAndPauseParagraphs) {
  // The first row has 900 + 700 = 1600 ms of silence after a full stop, so two breaks lead the
  // text. 900 + 600 = 1500 still qualifies, and 900 + 599 = 1499 gives none. A paragraph also
  // needs pasting, spoken formatting switched on and a finished sentence before it.
  const std::vector<SeamCase> cases = {
      {"a long pause after a finished sentence starts a paragraph", {"Meet me at the station."}, 900,
       {"Bring the tickets", 700}, InjectMode::paste, false, true, "inject 1 2|Bring the tickets|0"},
      {"a pause of exactly 1500 ms is long enough", {"Meet me at the station."}, 900, {"Bring the tickets", 600},
       InjectMode::paste, false, true, "inject 1 2|Bring the tickets|0"},
      {"1499 ms is not", {"Meet me at the station."}, 900, {"Bring the tickets", 599}, InjectMode::paste, false,
       true, "inject 1 0|Bring the tickets|0"},
      {"typed delivery never gets a pause paragraph", {"Meet me at the station."}, 900, {"Bring the tickets", 700},
       InjectMode::type, false, true, "inject 1 0|Bring the tickets|0"},
      {"without Format as I speak there is no pause paragraph", {"Meet me at the station."}, 900,
       {"Bring the tickets", 700}, InjectMode::paste, false, false, "inject 1 0|Bring the tickets|0"},
      {"an unfinished sentence continues in lower case", {"and then we"}, 0, {"Went home"}, InjectMode::paste, false,
       true, "inject 1 0|went home|0"},
      {"an unfinished sentence gets no paragraph however long the pause", {"and then we"}, 1400, {"Went home", 700},
       InjectMode::paste, false, true, "inject 1 0|went home|0"},
      {"with punctuation off the capital stays", {"and then we"}, 0, {"Went home"}, InjectMode::paste, true, true,
       "inject 1 0|Went home|0"},
  };
  for (const SeamCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use session 1 on the same state. Without clearing the continuation and the silence
    // mark, the first chunk of a case would join onto the last chunk of the case before.
    state.state<ContinuationState>().set(std::nullopt);
    state.state<SeamSilence>().set(std::nullopt);
    app.clear();
    open_session(1, c.method, c.punctuation_off);
    format_as_i_speak(c.format_as_i_speak);
    EXPECT_EQ(run(1, c.first, c.first_trailing_ms), std::nullopt);
    EXPECT_EQ(run(1, c.second), std::nullopt);
    ASSERT_EQ(injections().size(), 2u);
    EXPECT_EQ(injections()[1], c.second_delivery);
    // None of the second texts ends in punctuation, so the state must now describe the second
    // chunk as unfinished, even where the first had ended its sentence.
    EXPECT_EQ(state.state<ContinuationState>().get()->ended_sentence, false);
  }
}

TEST_F(ChunkWorker, AContinuedChunkLowersTheHeardTextTooSoTheRowKeepsNoHeardCopy) {
  open_session(1);
  run(1, {"and then we"});
  run(1, {"Went home"});
  const auto history = rows();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].text, "went home");
  // A separate heard copy is kept only where it differs from the text. The lower-casing at the
  // seam is applied to both, so "went home" matches itself and there is nothing extra to store.
  EXPECT_EQ(history[1].heard_text, std::nullopt);
  EXPECT_EQ(history[1].provenance->mode, DictationMode::instant);
}

TEST_F(ChunkWorker, AFirstChunkOfALaterSessionStartsFresh) {
  open_session(1);
  run(1, {"and then we"}, 1400);
  open_session(2);
  format_as_i_speak(true);
  run(2, {"Went home", 700});
  // In the same session, "and then we" would have turned this into "went home". The capital shows
  // that the continuation of session 1 was not applied to session 2.
  EXPECT_EQ(injections().back(), "inject 2 0|Went home|0");
}

TEST_F(ChunkWorker, ALateChunkOfAnOlderSessionLeavesTheNewerSessionsSeamAlone) {
  open_session(2);
  run(2, {"and then we"}, 800);
  // Both values are read before the late chunk runs, as the baseline it must not disturb.
  const auto continuation = state.state<ContinuationState>().get();
  const auto mark = state.state<SeamSilence>().get();
  // Chosen so that any overwrite would show: it ends a sentence where the newer text did not, and
  // it brings 300 ms of trailing silence against the 800 already noted.
  run(1, {"Something late."}, 300);
  EXPECT_EQ(state.state<ContinuationState>().get()->session, continuation->session);
  EXPECT_EQ(state.state<ContinuationState>().get()->ended_sentence, false);
  EXPECT_EQ(state.state<SeamSilence>().get()->session, 2u);
  EXPECT_EQ(state.state<SeamSilence>().get()->trailing_ms, mark->trailing_ms);
}

struct BreakCase {
  std::string name;
  std::uint8_t pending;  // line breaks already typed at the end of the session's text
  std::string said;
  std::string delivery;             // empty: nothing delivered
  std::optional<std::uint8_t> kept;  // TrailingBreak afterwards
  std::string line;                  // a log line it must write, when any
};

TEST_F(ChunkWorker, SpokenBreaksCountWhatIsAlreadyTyped) {
  // A spoken line adds one break and a spoken paragraph fills up to two, with two as the ceiling.
  // After one pending break, "new paragraph world" therefore types only one more before "World".
  // After two, a lone "new paragraph" has nothing left to type, so no delivery is made and the log
  // says so.
  const std::vector<BreakCase> cases = {
      {"a trailing paragraph is typed after the text and kept", 0, "Hello new paragraph", "inject 1 0|Hello|2", 2, ""},
      {"a trailing line break is kept as one", 0, "Hello new line", "inject 1 0|Hello|1", 1, ""},
      {"a leading line after a paragraph adds nothing", 2, "new line world", "inject 1 0|World|0", std::nullopt, ""},
      {"a leading line after one line break adds one", 1, "new line world", "inject 1 1|World|0", std::nullopt, ""},
      {"a leading paragraph after one line break completes it", 1, "new paragraph world", "inject 1 1|World|0",
       std::nullopt, ""},
      {"a paragraph alone after a paragraph types nothing", 2, "new paragraph", "", 2,
       "chunk (session 1): a spoken break with nothing to type for it"},
      {"a line alone after one line break makes the paragraph", 1, "new line", "inject 1 0||1", 2, ""},
      {"a paragraph alone after nothing is two breaks", 0, "new paragraph", "inject 1 0||2", 2, ""},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    app.clear();
    LogCapture::clear();
    open_session(1);
    format_as_i_speak(true);
    // Marks the earlier text of session 1 as a finished sentence, so "Hello" is not lowered as a
    // continuation and the cases differ in their breaks alone.
    state.state<ContinuationState>().set(Continuation{1, true});
    // Zero pending breaks is stored as no record at all, the same form the state has after text
    // without a trailing break.
    state.state<TrailingBreak>().set(c.pending ? std::optional(SpokenBreak{1, c.pending}) : std::nullopt);
    EXPECT_EQ(run(1, {c.said}), std::nullopt);
    if (c.delivery.empty()) {
      EXPECT_THAT(injections(), IsEmpty());
    } else {
      // A chunk that holds only a break is delivered with empty text and the count in the trailing
      // place: "inject 1 0||1" is one line break and no words.
      EXPECT_THAT(injections(), ElementsAre(c.delivery));
    }
    const auto kept = state.state<TrailingBreak>().get();
    // The kept number is the total at the end of the text, not what this chunk typed. A lone "new
    // line" after one pending break types 1 and keeps 2.
    EXPECT_EQ(kept ? std::optional(kept->breaks) : std::nullopt, c.kept);
    if (!c.line.empty()) EXPECT_TRUE(LogCapture::contains(c.line));
  }
}

TEST_F(ChunkWorker, AWithheldDeliveryClearsTheSeamAndTellsTheUser) {
  open_session(1);
  format_as_i_speak(true);
  // Leaves something behind for the failure to clear: one kept line break and 900 ms of trailing
  // silence.
  run(1, {"Meet me at the station. new line"}, 900);
  ASSERT_EQ(state.state<TrailingBreak>().get()->breaks, 1);
  delivery.answers.push_back(InjectResult::withheld(InjectOutcome::NoTextField));
  seam = delivery.seam();

  const auto failure = run(1, {"Bring the tickets."}, 900);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->failure.kind, FailureKind::NoTextField);
  // The words were filed before the delivery was refused, so the failure can name the row that
  // holds them and the outcome can be put on it.
  EXPECT_EQ(failure->row_id, rows().back().id);
  EXPECT_EQ(state.state<TrailingBreak>().get(), std::nullopt);
  // The mark is still there but flagged as not valid. Text that was withheld is not on the screen,
  // so a pause after it cannot separate anything.
  EXPECT_FALSE(state.state<SeamSilence>().get()->valid);
  EXPECT_THAT(effects_with("outcome"), ElementsAre("outcome 1 NoTextField row=yes 'sentence: NoTextField'"));
  EXPECT_THAT(effects_with("notice"), ElementsAre("notice 'Not typed' 'sentence: NoTextField'"));
  EXPECT_THAT(effects_with("starting issue"), testing::SizeIs(1));
  EXPECT_THAT(effects_with("zidivar://inject-error"),
              ElementsAre(R"(zidivar://inject-error {"session_id":1,"error":"sentence: NoTextField"})"));

  // The next chunk finds no valid pause to make a paragraph of.
  run(1, {"See you there", 700});
  // The silence adds up to 900 + 700 = 1600 ms after a full stop, with spoken formatting on and
  // pasting. That would be a paragraph if the withheld chunk had left a valid mark.
  EXPECT_EQ(injections().back(), "inject 1 0|See you there|0");
}

TEST_F(ChunkWorker, EachDeliveryResultMapsToItsFailure) {
  struct Case {
    InjectResult result;
    std::optional<DictationFailure> failure;
    // Whether the pill shows an issue. It is a column of its own because it does not follow from
    // there being a failure: TargetMoved is a failure without one.
    bool pill_issue;
  };
  // Two different reasons, a newer session and a delivery that came too late, end in the same
  // TooLateToInject. A cancelled delivery counts as no failure at all, just like a typed one. The
  // repeat flag and the engine's text must come through unchanged.
  const std::vector<Case> cases = {
      {InjectResult::typed(), std::nullopt, false},
      {InjectResult::cancelled(), std::nullopt, false},
      {InjectResult::withheld(InjectOutcome::SupersededBySession), DictationFailure{FailureKind::TooLateToInject},
       false},
      {InjectResult::withheld(InjectOutcome::YesLate), DictationFailure{FailureKind::TooLateToInject}, false},
      {InjectResult::withheld(InjectOutcome::TargetMoved), DictationFailure{FailureKind::TargetMoved}, false},
      {InjectResult::withheld(InjectOutcome::PillHasFocus), DictationFailure{FailureKind::PillInTheWay}, true},
      {InjectResult::withheld(InjectOutcome::ClipboardBusy, true),
       DictationFailure{.kind = FailureKind::ClipboardBusy, .repeat = true}, true},
      {InjectResult::unanswered(), DictationFailure{FailureKind::DeliveryUnanswered}, false},
      {InjectResult::engine_error("keystrokes refused"),
       DictationFailure{.kind = FailureKind::InjectFailed, .text = "keystrokes refused"}, true},
  };
  std::uint64_t session = 0;
  for (const Case& c : cases) {
    // Each result gets a session of its own, so a seam left by one case cannot alter the text of
    // the next.
    ++session;
    SCOPED_TRACE(session);
    app.clear();
    open_session(session);
    delivery.answers = {c.result};
    const auto failure = run(session, {"Hello there."});
    EXPECT_EQ(failure ? std::optional(failure->failure) : std::nullopt, c.failure);
    // The issue on the pill and the inject-error event go together here: each appears once or not
    // at all, by the same column.
    EXPECT_EQ(effects_with("starting issue").size(), c.pill_issue ? 1u : 0u);
    EXPECT_EQ(effects_with("zidivar://inject-error").size(), c.pill_issue ? 1u : 0u);
  }
}

TEST_F(ChunkWorker, AChunkOfACancelledSessionIsFiledCountedAndAnnouncedButNotTyped) {
  open_session(4);
  // The session is marked cancelled before its chunk is handled, as when recognition finishes
  // after the user has given up.
  state.state<CancelledSessions>().set({4});
  EXPECT_EQ(run(4, {"Still worth keeping."}), std::nullopt);

  EXPECT_THAT(injections(), IsEmpty());
  // With nothing delivered there is no paste to wait for, so the wait must be skipped along with
  // the injection.
  EXPECT_THAT(effects_with("wait "), IsEmpty());
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].text, "Still worth keeping.");
  // The three words of the sentence still count in the statistics, because the user did say them.
  EXPECT_EQ(stats::stats_snapshot(state.state<settings::StatsState>()).total_words, 3u);
  EXPECT_THAT(effects_with("zidivar://transcription"), testing::SizeIs(1));
  // The verdict must still note that words were recognised; cancelling only stops the typing.
  EXPECT_TRUE(state.state<verdict::DeliveryVerdict>().with([](verdict::VerdictRecord& v) { return v.transcribed; }));
  EXPECT_TRUE(LogCapture::contains("chunk (session 4): the session was cancelled — not typed"));
  EXPECT_THAT(effects_with("outcome"), IsEmpty());
}

TEST_F(ChunkWorker, EachStepBeforeDeliveryEndsTheChunkWithItsFailure) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    audio::Chunk chunk;
    FailureKind kind;
    std::string line;
  };
  std::vector<Case> cases;
  cases.push_back({"the session-end marker has no audio", [] {}, audio::Chunk::end_marker(1, std::nullopt),
                   FailureKind::NoAudio, ""});
  cases.push_back({"audio without a session mode is dropped", [] {},
                   live(1, 0, 16000, audio::ChunkKind::none), FailureKind::NoAudio,
                   "chunk (session 1): audio with no session mode — dropping"});
  cases.push_back({"no model loaded", [this] { state.state<transcribe::Transcriber>().loaded->set(std::nullopt); },
                   live(1), FailureKind::ModelUnavailable, "chunk: Whisper context unavailable, dropping chunk"});
  cases.push_back({"the decode fails", [this] { engine->fail("out of memory"); }, live(1),
                   FailureKind::InferenceFailed, "chunk: transcribe failed: out of memory"});
  // The third value is the length of speech in milliseconds. An empty result over 500 ms passes as
  // no speech, while the same empty result over 2400 ms is blamed on the model.
  cases.push_back({"nothing decoded", [this] { engine->say({"", 0, 500}); }, live(1), FailureKind::NoSpeech, ""});
  cases.push_back({"the model stayed silent on speech", [this] { engine->say({"", 0, 2400}); }, live(1),
                   FailureKind::SilentModel, ""});
  cases.push_back({"a known non-speech output", [this] { engine->say({"Thank you."}); }, live(1),
                   FailureKind::Hallucination, ""});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One case takes the model away, so it is loaded again before each case is arranged; otherwise
    // the cases after it would all end as ModelUnavailable.
    load_engine(engine);
    LogCapture::clear();
    c.arrange();
    // The step is called without the report, so this looks only at what it returns and what it
    // does to the chunk. The chunk is passed as a modifiable object because its samples are moved
    // out even when it fails.
    const auto failure = transcribe_and_inject_chunk(app, c.chunk, seam);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failure.kind, c.kind);
    EXPECT_EQ(failure->row_id, std::nullopt);
    EXPECT_TRUE(c.chunk.samples.empty()) << "the samples were taken out, so nothing counts as lost";
    if (!c.line.empty()) EXPECT_TRUE(LogCapture::contains(c.line));
  }
  // Checked once after all the cases: a chunk that ends before delivery leaves neither a row nor a
  // typed word, and that includes the recognised phrase "Thank you.".
  EXPECT_THAT(rows(), IsEmpty());
  EXPECT_THAT(injections(), IsEmpty());
}

TEST_F(ChunkWorker, TooLittleSpeechIsFiledUnheardAndNotTyped) {
  open_session(1);
  // Only 95 ms of speech stand behind two words. The failure kind is the one a known non-speech
  // output gets, but here the words are kept in a row marked unheard, so they can still be found.
  const auto failure = run(1, {"Quiet words", 0, 95});
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->failure.kind, FailureKind::Hallucination);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_TRUE(rows()[0].unheard);
  EXPECT_THAT(injections(), IsEmpty());
}

TEST_F(ChunkWorker, AChunkEmptiedByTheTransformsMarksTheVerdict) {
  open_session(1);
  // With filler removal on, "um uh" has nothing left after the transforms, though the engine did
  // return text. The verdict records that separately from hearing nothing.
  state.state<settings::TransformState>().with([](transforms::TransformConfig& c) { c.remove_fillers = true; });
  const auto failure = run(1, {"um uh"});
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->failure.kind, FailureKind::EmptyAfterTransforms);
  EXPECT_TRUE(state.state<verdict::DeliveryVerdict>().with([](verdict::VerdictRecord& v) { return v.cleanup_emptied; }));
}

TEST_F(ChunkWorker, ASegmentOfAPolishedRecordingIsDecodedWholeAndFiledAsFlow) {
  open_session(1);
  engine->say({"A long recording's first part."});
  // The polished kind, not the length, is what separates this chunk from the other tests' live
  // ones; it selects the flow mode in the row below.
  audio::Chunk segment = live(1, 400, 48000, audio::ChunkKind::polished);
  EXPECT_EQ(transcribe_and_inject_chunk(app, segment, seam), std::nullopt);
  ASSERT_EQ(engine->seen().size(), 1u);
  EXPECT_FALSE(engine->seen()[0].short_chunk);
  EXPECT_EQ(rows().back().provenance->mode, DictationMode::flow);
  // 48000 samples are 3000 ms, less 400 ms of trailing silence.
  EXPECT_EQ(stats::stats_snapshot(state.state<settings::StatsState>()).total_dictation_ms, 2600u);
}

TEST_F(ChunkWorker, TheThreadServesChunksInChannelOrderAndClosesEachSessionsStream) {
  open_session(7);
  auto [sender, receiver] = audio::make_chunk_channel();
  // The thread's lambda holds a copy of this pointer, so the receiver stays alive for as long as
  // the worker uses it.
  auto kept = std::make_shared<audio::Receiver<audio::Chunk>>(std::move(receiver));
  std::atomic<bool> ended{false};
  // Started as a joinable thread, since the test must wait for it to end before the state it uses
  // is destroyed.
  auto thread = spawn_thread(
      std::string(chunk_thread_name),
      [this, kept, &ended] {
        chunk_worker(app, *kept, seam);
        ended = true;
      },
      ThreadOptions{.detached = false});
  ASSERT_TRUE(thread);

  // Both answers are queued before any chunk is sent, so the worker cannot reach a decode without
  // a script. The comma leaves the sentence open, which is why the second phrase is delivered in
  // lower case; it would not be if the order were swapped.
  engine->say({"First phrase,"});
  engine->say({"Second phrase."});
  std::atomic<bool> marker_released{false};
  std::vector<audio::Chunk> sent;
  sent.push_back(live(7));
  sent.push_back(live(7));
  // The marker carries no audio but holds a guard whose callback runs on release, so the flag
  // tells when the worker has let go of the marker.
  sent.push_back(audio::Chunk::end_marker(7, audio::DeliveryGuard([&] { marker_released = true; })));
  for (audio::Chunk& c : sent) ASSERT_EQ(sender.send(c), audio::SendStatus::sent);
  ASSERT_TRUE(app.wait_for("inject 7 0|second phrase.|0"));
  // The typed text alone does not show that the marker was handled. The settled flag does, so the
  // guard is checked only after it.
  ASSERT_TRUE(state.state<verdict::DeliveryVerdict>().wait(
      std::chrono::steady_clock::now() + zidivar_test::scaled(std::chrono::seconds(20)),
      [](const verdict::VerdictRecord& v) { return v.settled; }));
  EXPECT_TRUE(marker_released);

  { auto gone = std::move(sender); }
  // The scope above destroyed the sender, which closes the channel. That is what ends the worker's
  // loop; with the sender still alive this join would not return.
  thread->join();
  EXPECT_TRUE(ended);
  EXPECT_THAT(injections(), ElementsAre("inject 7 0|First phrase,|0", "inject 7 0|second phrase.|0"));
  EXPECT_TRUE(LogCapture::contains("chunk worker: channel closed, exiting"));
}


// A fault while a chunk is handled ends that chunk only; words that never
// reached History are reported as lost speech, words already kept are not.
TEST_F(ChunkWorker, AChunkWhoseHandlingThrowsLeavesTheLostSpeechReportUnlessItsWordsWereKept) {
  struct Case {
    std::string name;
    std::function<void(zidivar_test::RecordingDelivery&, zidivar_test::ScriptedEngine&)> fault;
    // Whether the fault must leave a lost-speech row and set speech_lost. It depends on whether
    // the words had reached History before the throw.
    bool reported;
  };
  const std::vector<Case> cases = {
      {"the decode throws", [](zidivar_test::RecordingDelivery&, zidivar_test::ScriptedEngine& e) { e.throw_next(); }, true},
      {"the delivery throws after the row was filed",
       [](zidivar_test::RecordingDelivery& d, zidivar_test::ScriptedEngine& e) {
         e.say({"Kept words."});
         // The recording delivery notes the call and then throws. By that time the row has been
         // filed, so the words are not lost even though they were not typed.
         d.throw_on_inject = true;
       },
       false},
  };
  // The lost-speech report reaches History through this filer, so without it the count below would
  // stay at zero.
  verdict::file_into_history();
  const auto lost_rows = [this] {
    return std::ranges::count_if(rows(), [](const history::HistoryEntry& row) {
      // Matches the exact sentence for 16000 samples, the default length of a chunk from live.
      // Changing that length means changing this number too.
      return row.kind == history::HistoryEntryKind::error && row.text == audio::lost_speech_sentence(16000);
    });
  };
  std::uint64_t session = 20;
  for (const Case& c : cases) {
    ++session;
    // Rows pile up across the cases on one History, so each case is judged by how many it adds and
    // not by the total.
    const auto lost_before = lost_rows();
    open_session(session);
    c.fault(delivery, *engine);
    auto [sender, receiver] = audio::make_chunk_channel();
    auto kept = std::make_shared<audio::Receiver<audio::Chunk>>(std::move(receiver));
    auto thread = spawn_thread(std::string(chunk_thread_name), [this, kept] { chunk_worker(app, *kept, seam); },
                               ThreadOptions{.detached = false});
    ASSERT_TRUE(thread);
    std::vector<audio::Chunk> sent;
    sent.push_back(live(session));
    // The marker follows the faulty chunk on the same channel. Its being served shows that the
    // worker thread survived the fault, and it is what lets the session settle.
    sent.push_back(audio::Chunk::end_marker(session, audio::DeliveryGuard([] {})));
    for (audio::Chunk& chunk : sent) ASSERT_EQ(sender.send(chunk), audio::SendStatus::sent);
    // Also asks for the session id, so a settled flag can only count for the case now running.
    ASSERT_TRUE(state.state<verdict::DeliveryVerdict>().wait(
        std::chrono::steady_clock::now() + zidivar_test::scaled(std::chrono::seconds(20)),
        [&](const verdict::VerdictRecord& v) { return v.session_id == session && v.settled; }))
        << c.name;
    { auto gone = std::move(sender); }
    thread->join();
    EXPECT_EQ(lost_rows() - lost_before, c.reported ? 1 : 0) << c.name;
    EXPECT_EQ(state.state<verdict::DeliveryVerdict>().with([](verdict::VerdictRecord& v) { return v.speech_lost; }),
              c.reported)
        << c.name;
    EXPECT_TRUE(LogCapture::contains("handling the chunk failed")) << c.name;
    // The delivery is shared by the cases, so the switch is turned off again before another one
    // could run with it.
    delivery.throw_on_inject = false;
  }
}

}  // namespace
}  // namespace zidivar_lib::worker
