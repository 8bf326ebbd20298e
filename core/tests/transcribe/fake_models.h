#pragma once
// Model loading without the speech library: the built-in image cannot be
// linked into these tests, so a loader stands in that "loads" files by name
// and counts what it made and what was freed. The load protocol around it
// (marker, fallback order, generations, events) is the real one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/events.h"
#include "transcribe/scripted_whisper.h"
#include "support/wait.h"
#include "transcribe/transcriber.h"

namespace zidivar_test {

using namespace zidivar_lib::transcribe;

class FakeModel final : public SpeechModel {
 public:
  FakeModel(std::string name, bool multilingual, std::function<void(const std::string&)> on_free)
      : name_(std::move(name)), multilingual_(multilingual), on_free_(std::move(on_free)) {}
  ~FakeModel() override {
    if (on_free_) on_free_(name_);
  }
  bool is_multilingual() const override { return multilingual_; }
  std::unique_ptr<WhisperApi> api() const override {
    auto api = std::make_unique<ScriptedWhisper>();
    api->runs.push_back(run_saying(" from " + name_));
    return api;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool multilingual_;
  std::function<void(const std::string&)> on_free_;
};

// "Loads" a file whose content is "model" (a multilingual one when it is
// "multilingual model"); anything else fails. The built-in image always loads
// unless told otherwise.
class FakeLoader final : public ModelLoader {
 public:
  bool image_fails = false;
  // Runs inside each load, before it returns: lets a test look at the disk
  // mid-load or hold a load back.
  std::function<void(const std::string& what)> during_load;

  std::expected<std::shared_ptr<const SpeechModel>, std::string> load_file(const std::filesystem::path& path) override {
    record("file:" + path.filename().string());
    if (during_load) during_load(path.filename().string());
    std::string content;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[64];
      const std::size_t n = std::fread(buf, 1, sizeof buf, f);
      content.assign(buf, n);
      std::fclose(f);
    }
    if (content != "model" && content != "multilingual model") return std::unexpected(std::string("not a model"));
    return make(path.filename().string(), content == "multilingual model");
  }
  std::expected<std::shared_ptr<const SpeechModel>, std::string> load_image(std::span<const unsigned char>) override {
    record("image");
    if (during_load) during_load("image");
    if (image_fails) return std::unexpected(std::string("bad image"));
    return make("built-in", false);
  }

  std::vector<std::string> loads() {
    std::lock_guard guard(mutex_);
    return loads_;
  }
  std::vector<std::string> freed() {
    std::lock_guard guard(mutex_);
    return freed_;
  }

 private:
  std::shared_ptr<const SpeechModel> make(const std::string& name, bool multilingual) {
    return std::make_shared<FakeModel>(name, multilingual, [this](const std::string& n) {
      std::lock_guard guard(mutex_);
      freed_.push_back(n);
    });
  }
  void record(const std::string& what) {
    std::lock_guard guard(mutex_);
    loads_.push_back(what);
  }
  std::mutex mutex_;
  std::vector<std::string> loads_;
  std::vector<std::string> freed_;
};

// Keeps every event and every pill update while it lives.
class Recorder {
 public:
  Recorder() {
    zidivar_lib::events::set_emitter([this](std::string_view name, const nlohmann::ordered_json& payload)
                                        -> std::expected<void, std::string> {
      std::lock_guard guard(mutex_);
      events_.emplace_back(std::string(name), payload);
      return {};
    });
  }
  ~Recorder() { zidivar_lib::events::set_emitter({}); }

  std::function<void(StartAvailability)> pill() {
    return [this](StartAvailability a) {
      std::lock_guard guard(mutex_);
      pill_.push_back(a);
    };
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events() {
    std::lock_guard guard(mutex_);
    return events_;
  }
  std::vector<StartAvailability> pill_updates() {
    std::lock_guard guard(mutex_);
    return pill_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
  std::vector<StartAvailability> pill_;
};

// Polls until `done` holds, for at most the (scaled) `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return wait_until(done, limit, std::chrono::milliseconds(2));
}

}  // namespace zidivar_test
