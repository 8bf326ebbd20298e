#pragma once
// The launch tests that dictate: the test build with the scripted recogniser,
// a PulseAudio daemon of their own with a virtual microphone, and a clip of
// speech followed by silence to play into it. A machine without them skips.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "audio/speech_audio.h"
#include "launch_fixture.h"
#include "support/files.h"
#include "support/pulse_daemon.h"

namespace zidivar_test {

class SpeakingTest : public LaunchTest {
 protected:
  explicit SpeakingTest(bool window_manager = false) : LaunchTest(window_manager) {}

  // `silence_after`: seconds of silence after the words, in the clip.
  void speaking_set_up(double silence_after) {
    LaunchTest::SetUp();
    if (HasFatalFailure()) return;
#ifndef ZIDIVAR_SCRIPTED_EXECUTABLE
    GTEST_SKIP() << "configured without -DZIDIVAR_SCRIPTED_RECOGNISER=ON: no program with a scripted recogniser";
#endif
    auto daemon = PulseDaemon::start();
    if (!daemon) GTEST_SKIP() << daemon.error();
    pulse_ = std::move(*daemon);
    auto clip = spoken_clip("Please send the report to the team before Friday.", 1.0, silence_after);
    if (!clip) GTEST_SKIP() << "espeak-ng or sox is missing";
    speech_ = home_.path() / "speech.wav";
    write_wav16(speech_, clip->samples);
    spoken_samples_ = clip->speech_end - clip->speech_start;
  }

  std::unique_ptr<PulseDaemon> pulse_;
  std::filesystem::path speech_;
  std::size_t spoken_samples_ = 0;
};

}  // namespace zidivar_test
