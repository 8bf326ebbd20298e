// The Polished path on the running machine: a scripted decode of a whole
// recording, the real transforms, History and statistics, and a delivery
// seam that records what it was handed and answers as the test says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "history/fixtures.h"
#include "history/ring.h"
#include "machine/closing.h"
#include "machine/machine_fixture.h"
#include "platform/log_capture.h"
#include "session_open/capture.h"
#include "settings/state.h"
#include "stats/stats.h"
#include "support/temp_dir.h"
#include "verdict/verdict.h"
#include "worker/polished.h"
#include "worker/scripted_model.h"
#include "worker/delivery_seam.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using namespace zidivar_lib::worker;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Samples in one second at 16 kHz. The tests size recordings with it, so 3 * one_second stands for
// 3000 ms of audio.
constexpr std::uint64_t one_second = 16000;

// The delivery seam and the machine write into one list of effects. This lets a test check the
// order between a delivery and the state events around it, which separate counters could not show.
class Polished : public MachineTest {
 public:
  Polished() {
    use_data_home(home.path());
    EXPECT_TRUE(LogCapture::active());
    LogCapture::clear();
    // Notes the machine's state at the moment of the call. A delivery made before the change to
    // typing would read "other" and fail the comparison.
    delivery.inject_for_session = [this](platform::App&, std::uint64_t session, const std::string& text,
                                         BreakCount leading, BreakCount trailing) {
      app.note(fmt::format("deliver {} [{}] leading={} trailing={} state={}", session, text, static_cast<int>(leading),
                           static_cast<int>(trailing),
                           machine::current_state(app) == AppState::typing ? "typing" : "other"));
      // Read when the call happens, so a test can set its answer after the fixture has been built.
      return delivery_answer;
    };
    // Returns a wait of zero so that the tests do not sleep, while the note still shows that the
    // wait was asked for.
    delivery.wait_for_paste_read = [this](std::optional<InjectMode> method, std::uint64_t session) {
      app.note(fmt::format("wait {}{}", session, method ? " with a method" : ""));
      return std::chrono::milliseconds(0);
    };
    delivery.delivery_notice_text = [](const DictationFailure&) { return std::optional<std::string>("Not typed."); };
    // Gives a card for TooLateToInject and nothing for other kinds. Whether a notice is raised can
    // therefore be told apart by the kind of failure.
    delivery.notice_headline = [](const DictationFailure& f) -> std::optional<notice::NoticeCard> {
      if (f.kind != FailureKind::TooLateToInject) return std::nullopt;
      return notice::NoticeCard{};
    };
    // Looks the row up in History at the time of the report. The words "the transcript" appear
    // when the id is that of the last row, which proves that the text was filed before its failure
    // was reported.
    delivery.record_outcome = [this](platform::App&, std::uint64_t session, const DictationFailure& failure,
                                     const std::optional<std::string>& row_id, const std::string& sentence) {
      const auto rows = history::history_snapshot(state.state<history::History>());
      const bool names_row = !rows.empty() && row_id && rows.back().id == *row_id;
      app.note(fmt::format("report {} kind={} repeat={} row={} [{}]", session, static_cast<int>(failure.kind),
                           failure.repeat, names_row ? "the transcript" : "another", sentence));
    };
    delivery.raise_notice = [this](platform::App&, const std::string&, const notice::NoticeCard&,
                                   const std::string& row_id) {
      const auto rows = history::history_snapshot(state.state<history::History>());
      app.note(std::string("notice for ") + (!rows.empty() && rows.back().id == row_id ? "the transcript" : "another"));
    };
  }

  // Session 1 in thinking, as the machine leaves it for the transcription.
  void reach_thinking() {
    // The mode is set before the session starts; the provenance of the filed row is later compared
    // with it.
    state.state<settings::DictationModeState>().set(DictationMode::flow);
    // The first press starts listening and the second one stops it. Waiting for each effect in
    // between keeps the second press from arriving before the session listens.
    machine::trigger_dictation(app);
    ASSERT_TRUE(app.wait_for("listen 1"));
    machine::trigger_dictation(app);
    ASSERT_TRUE(app.wait_for("transcribe 1"));
    ASSERT_EQ(current(), AppState::thinking);
    // Drops the effects of opening and stopping, so the tests see just what the transcription
    // adds. A failed ASSERT above leaves this helper but not the calling test.
    app.clear();
  }

  // Stands in for the machine's hand-over of session 1. The tests read History, the verdict and
  // the state straight after it, so the work has to be complete when this returns.
  void run(Samples samples, std::optional<transcribe::LoadedModel> model) {
    run_transcription(
        {.app = &app, .samples = std::move(samples), .model = std::move(model), .session = 1, .delivery = delivery});
  }

  // The transcripts in History, then the error rows the machine filed.
  std::vector<std::string> row_texts() {
    std::vector<std::string> out;
    for (const auto& r : history::history_snapshot(state.state<history::History>()))
      out.push_back((r.unheard ? "unheard: " : "row: ") + r.text);
    for (const auto& e : effects_of({"problem row: ", "notice row: "}))
      out.push_back(e.substr(0, e.find(' ')) + ": " + e.substr(e.find(": ") + 2));
    return out;
  }
  verdict::SessionOutcome outcome() {
    return state.state<verdict::DeliveryVerdict>().with([](const verdict::VerdictRecord& v) { return v.outcome; });
  }
  bool settled() {
    return state.state<verdict::DeliveryVerdict>().with([](const verdict::VerdictRecord& v) { return v.settled; });
  }
  // The prefix "notice for" leaves out the machine's "notice row: " effects, which row_texts
  // reads.
  std::vector<std::string> deliveries() { return effects_of({"deliver", "wait", "report", "notice for"}); }

  TempDir home;
  DeliverySeam delivery;
  InjectResult delivery_answer = InjectResult::typed();
};

// --- What each decode comes to ------------------------------------------------

struct OutcomeCase {
  // Also the generated test's name, so it may hold no spaces and must be unique.
  std::string name;
  // One second counts as 1000 ms of speech: enough for the speech floor, but too little to blame
  // the model when no text comes back.
  std::size_t samples = one_second;
  // A function and not a value, so the model is built when its test runs and not while the table
  // is being set up.
  std::function<std::optional<transcribe::LoadedModel>()> model;
  std::vector<std::string> rows;
  verdict::SessionOutcome outcome = verdict::SessionOutcome::nothing_heard;
  bool delivered = false;
  std::string logged = {};
  // Runs once session 1 is in thinking. A rule or an outcome set here thus arrives after the stop
  // and before the transcription.
  std::function<void(Polished&)> before = {};
};

std::ostream& operator<<(std::ostream& out, const OutcomeCase& c) { return out << c.name; }

// Scripts one run without text. The length of the recording then decides what that means: 16000
// samples end as nothing heard, 40960 as a problem with the model.
ScriptedWhisper silent_script() {
  ScriptedWhisper s;
  s.runs.push_back({0, {}, 0});
  return s;
}

// A row states the rows in History, the final outcome and whether delivery was reached; the
// default outcome is nothing heard. In the speech-floor row the detector hears five frames and the
// log says 80 ms, so a frame is 16 ms and five stay under the 96 ms that pass. In the silent-model
// row 40960 / 16000 is 2.56 s, which the sentence gives as about 3 seconds.
const std::vector<OutcomeCase> outcome_cases = {
    {.name = "TextIsFiledThenDelivered",
     .model = [] { return scripted_model(script_saying(" Hello world.")); },
     .rows = {"row: Hello world."},
     .outcome = verdict::SessionOutcome::delivered,
     .delivered = true},
    // A second press before the microphone's first packet: nothing was said, nothing is blamed.
    {.name = "AStopBeforeAnyAudioArrivedIsNothingHeardWithNoRow",
     .samples = 0,
     .model = [] { return scripted_model(script_saying(" Hello.")); },
     .rows = {},
     .outcome = verdict::SessionOutcome::nothing_heard,
     .logged = "thinking: the session ended before any audio arrived \u2014 nothing heard"},
    {.name = "AnEmptyRecordingOfASilentMicrophoneEndsQuietly",
     .samples = 0,
     .model = [] { return scripted_model(script_saying(" Hello.")); },
     .rows = {},
     .outcome = verdict::SessionOutcome::no_sound,
     .before =
         [](Polished& t) {
           // A silent microphone is recorded first. The empty recording must leave that outcome
           // standing and not replace it with the weaker nothing_heard.
           verdict::raise_outcome(t.state.state<verdict::DeliveryVerdict>(), 1, verdict::SessionOutcome::no_sound);
         }},
    {.name = "NoModelAtTheHandOverIsAProblemEvenOnceOneLoaded",
     .model = [] { return std::nullopt; },
     .rows = {"problem: The speech model isn't loaded yet — wait for it to finish, then try again."},
     .outcome = verdict::SessionOutcome::problem,
     .logged = "run_transcription: speech model unavailable (model load failed?)",
     .before =
         [](Polished& t) {
           // A model arrives while the session is already thinking. The job carries the empty one
           // it was handed, so the problem is reported and " late" is not decoded.
           t.state.state<transcribe::Transcriber>().loaded->set(scripted_model(script_saying(" late")));
         }},
    {.name = "ADecodeErrorIsAProblem",
     .model =
         [] {
           // The failure comes when the decoder's state is created, before the scripted text is
           // reached, so " never" must not show up in a row.
           ScriptedWhisper s = script_saying(" never");
           s.state_fails = true;
           return scripted_model(s);
         },
     .rows = {"problem: Transcription failed. A very long recording is the usual cause — try shorter sessions or Live "
              "mode."},
     .outcome = verdict::SessionOutcome::problem,
     .logged = "transcribe failed: create_state failed: whisper_init_state made no state"},
    {.name = "ASilentModelOnLongSpeechIsAProblem",
     .samples = 40960,  // 2560 ms of speech
     .model = [] { return scripted_model(silent_script()); },
     .rows = {"problem: Your microphone caught about 3 seconds of what sounded like speech, but the speech model built "
              "no text from it. Music or loud noise under your voice can do this. If it happens every time in a quiet "
              "room, the model is the likely cause, not your microphone: pick a different model in Settings."},
     .outcome = verdict::SessionOutcome::problem},
    {.name = "NoTextOnShortSpeechIsNothingHeard",
     .model = [] { return scripted_model(silent_script()); },
     .rows = {}},
    {.name = "AHallucinationIsNothingHeard",
     .model = [] { return scripted_model(script_saying(" Thank you.")); },
     .rows = {}},
    {.name = "UnderTheSpeechFloorTheTextIsFiledUnheard",
     .model = [] { return scripted_model(script_saying(" quiet words"), false, detector_hearing([](std::size_t f) { return f < 5; })); },
     .rows = {"unheard: quiet words"},
     .logged = "transcript not typed: the speech detector heard 80 ms of speech"},
    {.name = "ACleanupThatRemovesEverythingSaysSo",
     .model = [] { return scripted_model(script_saying(" Um.")); },
     .rows = {"notice: Your cleanup rules removed everything in that dictation, so there was nothing left to type."},
     .before = [](Polished& t) {
       // Set after the recording has stopped and still applied, so the cleanup rules are read when
       // the transcription runs.
       t.state.state<settings::TransformState>().with([](transforms::TransformConfig& c) { c.remove_fillers = true; });
     }},
};

// Adds the parameter to the shared fixture by a second base class. Polished itself stays free of
// one and can serve the plain tests as well.
class PolishedOutcomes : public Polished, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(PolishedOutcomes, EachDecodeEndsFiledSettledAndIdle) {
  const OutcomeCase& c = GetParam();
  Polished& t = *this;
  t.reach_thinking();
  if (c.before) c.before(t);
  // The model is built here, after the hook has run. Samples of 900 give the recording a steady
  // level that is not silence.
  t.run(Samples(c.samples, 900), c.model());

  EXPECT_EQ(t.row_texts(), c.rows);
  EXPECT_EQ(t.outcome(), c.outcome) << verdict::outcome_word(t.outcome());
  // Settled and idle are asked of all the rows, failures included. A path that returned early
  // without them would leave the session hanging in thinking.
  EXPECT_TRUE(t.settled());
  EXPECT_EQ(t.current(), machine::AppState::idle);
  if (c.delivered) {
    // The wait for an earlier paste comes before the delivery, and by then the machine has moved
    // to typing.
    EXPECT_THAT(t.deliveries(), ElementsAre("wait 1", "deliver 1 [Hello world.] leading=0 trailing=0 state=typing"));
  } else {
    EXPECT_THAT(t.deliveries(), IsEmpty());
  }
  if (!c.logged.empty()) EXPECT_TRUE(LogCapture::contains(c.logged)) << c.logged;
}

INSTANTIATE_TEST_SUITE_P(Worker, PolishedOutcomes, ::testing::ValuesIn(outcome_cases),
                         [](const auto& info) { return info.param.name; });

// --- Filing, counting and announcing ----------------------------------------------

TEST_F(Polished, ADeliveredTextIsFiledCountedAndAnnouncedBeforeTyping) {
  state.state<settings::TransformState>().with([](transforms::TransformConfig& c) {
    c.remove_fillers = true;
    c.dictionary.push_back({.from = "zed", .to = "Zoë"});
  });
  reach_thinking();
  // Taken off the dictation time: 2000 ms of recording less 400 ms of silence gives the 1600
  // checked below.
  state.state<SessionTrailingSilenceMs>().set(400);  // the silence of an auto-stop is not dictation time
  run(Samples(2 * one_second, 900), scripted_model(script_saying(" um, ask zed about it")));

  const auto rows = history::history_snapshot(state.state<history::History>());
  ASSERT_EQ(rows.size(), 1u);
  // The row holds the cleaned text and beside it what was heard, without the decoder's leading
  // space. The heard fields exist because the two texts differ.
  EXPECT_EQ(rows[0].text, "ask Zoë about it");
  EXPECT_EQ(rows[0].heard_text, "um, ask zed about it");
  EXPECT_THAT(rows[0].heard_fillers, ElementsAre("um"));
  EXPECT_EQ(rows[0].provenance, (history::Provenance{{}, DictationMode::flow}));
  EXPECT_EQ(rows[0].session, history::run_tag() + "#1");

  const stats::StatsData figures = stats::stats_snapshot(state.state<settings::StatsState>());
  // Counted on the cleaned text, "ask Zoë about it"; the removed filler is not a word. The two
  // fixes are that filler and one dictionary correction.
  EXPECT_EQ(figures.total_words, 4u);
  EXPECT_EQ(figures.total_sessions, 1u);
  EXPECT_EQ(figures.total_dictation_ms, 1600u);
  EXPECT_EQ(figures.total_fixes, 2u);

  const auto effects = effects_of({"zidivar://transcription", "zidivar://state", "deliver"});
  // The exact count matters, since the checks below go by position: the announcement, the change
  // to typing, the delivery, and then idle. A repeated event would shift them.
  ASSERT_EQ(effects.size(), 4u);
  EXPECT_THAT(effects[0], HasSubstr(R"("text":"ask Zoë about it")"));
  EXPECT_THAT(effects[0], HasSubstr(R"("session_id":1)"));
  EXPECT_EQ(effects[1], state_event("typing", 1));
  EXPECT_THAT(effects[2], HasSubstr("deliver 1 [ask Zoë about it]"));
  EXPECT_EQ(effects[3], state_event("idle", 1));
  EXPECT_TRUE(state.state<verdict::DeliveryVerdict>().with([](const verdict::VerdictRecord& v) { return v.transcribed; }));
  // 20 is the length of the trimmed decode, "um, ask zed about it". The cleaned text has 16
  // characters, so the log line describes what the model gave.
  EXPECT_TRUE(LogCapture::contains("transcribe: 20 chars in "));
}

// With Type (or into a terminal) breaks cannot be delivered, so none goes first.
class PolishedBreaks : public Polished, public ::testing::WithParamInterface<bool> {};

TEST_P(PolishedBreaks, ASpokenBreakBeforeTheWordsIsPastedOnlyWhereBreaksArrive) {
  const bool typed = GetParam();
  state.state<settings::TransformState>().with([](transforms::TransformConfig& c) { c.spoken_punctuation = true; });
  reach_thinking();
  // The held snapshot is const and may be shared with others. It is copied, changed and put back,
  // so that a holder of the old one sees no change. This has to follow reach_thinking, because the
  // snapshot is made when the session opens.
  state.state<CaptureApp>().with([&](std::shared_ptr<const CaptureSnapshot>& held) {
    auto copy = std::make_shared<CaptureSnapshot>(*held);
    copy->style.typed = typed;
    held = copy;
  });
  run(Samples(one_second, 900), scripted_model(script_saying(" New paragraph. Dear Sam, new line")));
  // The spoken paragraph before the words becomes a leading break of 2 when pasted and 0 when
  // typed. The "new line" after them is dropped in both cases, as trailing=0 shows.
  EXPECT_THAT(deliveries(), ElementsAre("wait 1", fmt::format("deliver 1 [Dear Sam,] leading={} trailing=0 state=typing",
                                                              typed ? 0 : 2)));
}

INSTANTIATE_TEST_SUITE_P(Worker, PolishedBreaks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Typed" : "Pasted"; });

TEST_F(Polished, ThePrimingPromptComingBackIsNothingHeard) {
  // The token limit cuts the primed word list; the decoder hands back the cut
  // text's word list, and the model writing it out is caught as an echo.
  state.state<settings::TransformState>().with([](transforms::TransformConfig& c) {
    c.vocabulary = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon"};
  });
  reach_thinking();
  // Two whole repeats of the cut list "Alpha, Beta". Measured against all five vocabulary words
  // this would be no repeat, and the text would be typed.
  ScriptedWhisper script = script_saying(" Alpha, Beta. Alpha, Beta.");
  script.text_ctx = 6;  // room for two prompt tokens
  // Three seconds of speech rule out the floor and the short-speech outcomes, so the echo rule is
  // what stops this text.
  run(Samples(3 * one_second, 900), scripted_model(script));
  EXPECT_THAT(row_texts(), IsEmpty());
  EXPECT_EQ(outcome(), verdict::SessionOutcome::nothing_heard);
  EXPECT_TRUE(LogCapture::contains("transcript suppressed: the priming prompt came back as the output"));
  EXPECT_THAT(deliveries(), IsEmpty());
}

TEST_F(Polished, AMultilingualDecodeSettlesItsDetectedLanguage) {
  // Set before the session starts. With a chosen language the detected one would be ignored and
  // nothing would be kept.
  state.state<settings::LanguageState>().with([](settings::LanguageSettings& l) { l.language = "auto"; });
  reach_thinking();
  ScriptedWhisper script = script_saying(" Guten Tag, wie geht es?");
  // The scripted run reports its language by the library's number, which the worker has to turn
  // back into the code "de".
  script.runs.front().lang_id = whisper_lang_id("de");
  // Three seconds are needed because settling asks for at least 2000 ms of speech; the usual one
  // second would be refused. The last argument makes the model multilingual.
  run(Samples(3 * one_second, 900), scripted_model(script, true));
  EXPECT_EQ(state.state<language::KeptLanguage>().get(), (language::Kept{1, "de"}));
  EXPECT_TRUE(LogCapture::contains("lang-detect: keeping de for the rest of this dictation"));
}

// --- What a refused delivery leads to ---------------------------------------------

struct DeliveryCase {
  std::string name;
  InjectResult answer;
  // Empty when nothing may be reported: after a typed text, and after a cancelled session.
  std::optional<FailureKind> reported;
  // True when the session stays in typing with its error on show until the linger time runs out,
  // and false when it goes straight to idle.
  bool lingers;
};

std::ostream& operator<<(std::ostream& out, const DeliveryCase& c) { return out << c.name; }

using Outcome = inject::InjectOutcome::Kind;

// The refusals split in two. A newer session, a moved target and an unanswered insert are reported
// and end at once; a focused pill, a busy clipboard and a facility error also show their sentence
// for a while.
const std::vector<DeliveryCase> delivery_cases = {
    {"TypedEndsAtIdle", InjectResult::typed(), std::nullopt, false},
    {"ACancelledSessionKeepsItsRow", InjectResult::cancelled(), std::nullopt, false},
    {"ANewerSessionIsReportedAndRaisesTheNotice", InjectResult::withheld(Outcome::SupersededBySession),
     FailureKind::TooLateToInject, false},
    {"AMovedTargetIsReported", InjectResult::withheld(Outcome::TargetMoved), FailureKind::TargetMoved, false},
    {"AnUnansweredInsertIsReported", InjectResult::unanswered(), FailureKind::DeliveryUnanswered, false},
    {"AFocusedPillLingers", InjectResult::withheld(Outcome::PillHasFocus), FailureKind::PillInTheWay, true},
    {"ABusyClipboardLingers", InjectResult::withheld(Outcome::ClipboardBusy, true), FailureKind::ClipboardBusy, true},
    {"AFacilityErrorLingersWithItsText", InjectResult::engine_error("XTest refused the keys"),
     FailureKind::InjectFailed, true},
};

class PolishedDeliveries : public Polished, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(PolishedDeliveries, TheAnswerIsReportedAndEndsTheSessionOrLingers) {
  const DeliveryCase& c = GetParam();
  Polished& t = *this;
  // Has to be set before reinstall for the machine to be set up with it, and kept short because
  // the lingering rows wait for it to end.
  t.linger = std::chrono::milliseconds(50);
  t.reinstall();
  t.reach_thinking();
  t.delivery_answer = c.answer;
  t.run(Samples(one_second, 900), scripted_model(script_saying(" Hello world.")));

  // Filed whatever the delivery answers, so a refused or cancelled text can still be found in
  // History.
  EXPECT_EQ(t.row_texts(), std::vector<std::string>{"row: Hello world."});
  const auto reports = t.effects_of({"report"});
  if (c.reported) {
    // An engine error brings its own sentence. The other refusals get theirs from the seam, which
    // answers "Not typed."
    const std::string sentence = c.answer.kind == InjectResult::Kind::EngineError ? c.answer.error : "Not typed.";
    // The repeat flag has to travel unchanged from the delivery's answer into the reported
    // failure.
    EXPECT_THAT(reports, ElementsAre(fmt::format("report 1 kind={} repeat={} row=the transcript [{}]",
                                                 static_cast<int>(*c.reported), c.answer.outcome.repeat, sentence)));
    // The seam has a headline for TooLateToInject alone, so that kind raises one notice and the
    // others none.
    EXPECT_EQ(t.effects_of({"notice for"}).size(), *c.reported == FailureKind::TooLateToInject ? 1u : 0u);
  } else {
    EXPECT_THAT(reports, IsEmpty());
  }
  // Asked for before the split below: a lingering session is settled too, although the machine has
  // not yet returned to idle.
  EXPECT_TRUE(t.settled());
  if (!c.lingers) {
    EXPECT_EQ(t.current(), machine::AppState::idle);
    EXPECT_THAT(t.effects_of({"zidivar://inject-error"}), IsEmpty());
    return;
  }
  EXPECT_EQ(t.current(), machine::AppState::typing);
  const std::string sentence = c.answer.kind == InjectResult::Kind::EngineError ? c.answer.error : "Not typed.";
  // The doubled braces are fmt's way of writing a single one; the event itself holds plain JSON.
  EXPECT_THAT(t.effects_of({"zidivar://inject-error"}),
              ElementsAre(fmt::format(R"(zidivar://inject-error {{"session_id":1,"error":"{}"}})", sentence)));
  // The return to idle is posted work, and this test plays the main thread. Until the task is run
  // here, the state stays at typing.
  ASSERT_TRUE(t.app.run_next_posted());  // the linger's end, on the main thread
  EXPECT_EQ(t.current(), machine::AppState::idle);
}

INSTANTIATE_TEST_SUITE_P(Worker, PolishedDeliveries, ::testing::ValuesIn(delivery_cases),
                         [](const auto& info) { return info.param.name; });

TEST(PolishedSentences, TheSilentModelSentenceRoundsHalvesUp) {
  // The halfway point goes up: 2499 ms reads as 2 seconds and 2500 ms as 3. Rounding halves to the
  // even number would give 2 for both.
  EXPECT_THAT(silent_model_sentence(2499), HasSubstr("about 2 seconds"));
  EXPECT_THAT(silent_model_sentence(2500), HasSubstr("about 3 seconds"));
}


}  // namespace
}  // namespace zidivar_test
