/*
 * Keeps windows, posted tasks, events and tray options in memory, so that a test can drive shell
 * code without a desktop. Window operations change plain fields and are logged, and an operation
 * named in the window's failing set answers an error instead. Posted tasks wait in a queue guarded
 * by a mutex until run_posted runs them on the calling thread. Posters share a small life record
 * with the app, which lets them outlive it and answer false from then on.
 */
#pragma once
// A stand-in for the running shell, for code that only needs windows by label,
// posted work and the state registry. Posted work runs when the test says.
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace zidivar_test {

// The state fields are public so that a test can set up a window directly and read back what the
// code did to it. They are independent of each other: show leaves minimized as it is, and nothing
// here clears focused once set_focus has set it.
class FakeWindow final : public zidivar_lib::platform::Window {
 public:
  using Result = zidivar_lib::platform::ShellResult<>;
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  // Holds method names as spelled below: with "show" in the set, show() answers "show refused" and
  // visible keeps its value.
  std::set<std::string> failing;  // operations that answer an error
  // Operations in call order, refused ones included. Queries such as is_visible are not logged, so
  // a test can compare this list without counting reads.
  std::vector<std::string> calls;
  zidivar_lib::platform::Size size;
  zidivar_lib::platform::Position position;
  double scale = 1.0;
  std::optional<zidivar_lib::platform::Monitor> monitor;

  const std::string& label() const override { return label_; }
  Result show() override { return step("show", [&] { visible = true; }); }
  Result hide() override { return step("hide", [&] { visible = false; }); }
  Result set_focus() override { return step("set_focus", [&] { focused = true; }); }
  Result minimize() override { return step("minimize", [&] { minimized = true; }); }
  Result unminimize() override { return step("unminimize", [&] { minimized = false; }); }
  Result maximize() override { return step("maximize", [&] { maximized = true; }); }
  Result unmaximize() override { return step("unmaximize", [&] { maximized = false; }); }
  Result center() override { return step("center", [] {}); }
  // The flag is dropped here and in set_ignore_cursor_events: the log tells that the call came,
  // not which value it carried.
  Result set_always_on_top(bool) override { return step("set_always_on_top", [] {}); }
  Result set_position(zidivar_lib::platform::Position to) override {
    return step("set_position", [&] { position = to; });
  }
  Result set_size(zidivar_lib::platform::Size to) override { return step("set_size", [&] { size = to; }); }
  Result set_ignore_cursor_events(bool) override { return step("set_ignore_cursor_events", [] {}); }
  Result request_close() override { return step("request_close", [] {}); }
  zidivar_lib::platform::ShellResult<bool> is_visible() override { return query("is_visible", visible); }
  zidivar_lib::platform::ShellResult<bool> is_minimized() override { return query("is_minimized", minimized); }
  zidivar_lib::platform::ShellResult<bool> is_maximized() override { return query("is_maximized", maximized); }
  zidivar_lib::platform::ShellResult<bool> is_focused() override { return query("is_focused", focused); }
  zidivar_lib::platform::ShellResult<zidivar_lib::platform::Position> outer_position() override {
    if (failing.contains("outer_position")) return std::unexpected("outer_position refused");
    return position;
  }
  // Answers a default position whatever position holds, and inner_size does the same for the size.
  // Neither looks at the failing set.
  zidivar_lib::platform::ShellResult<zidivar_lib::platform::Position> inner_position() override { return {}; }
  zidivar_lib::platform::ShellResult<zidivar_lib::platform::Size> outer_size() override {
    if (failing.contains("outer_size")) return std::unexpected("outer_size refused");
    return size;
  }
  zidivar_lib::platform::ShellResult<zidivar_lib::platform::Size> inner_size() override { return {}; }
  zidivar_lib::platform::ShellResult<double> scale_factor() override { return scale; }
  zidivar_lib::platform::ShellResult<std::optional<zidivar_lib::platform::Monitor>> current_monitor() override {
    return monitor;
  }
  Result run_script(std::string_view script) override {
    return step("run_script", [&] { scripts.emplace_back(script); });
  }
  // Holds only the scripts that were accepted. A refused run_script shows up in calls but not
  // here.
  std::vector<std::string> scripts;

 private:
  template <class F>
  Result step(const std::string& name, F&& effect) {
    // Logged before the refusal check, so a test can tell an operation that was tried and refused
    // from one that was never called. The effect runs only after the check, which leaves the
    // fields untouched on an error.
    calls.push_back(name);
    if (failing.contains(name)) return std::unexpected(name + " refused");
    effect();
    return {};
  }
  zidivar_lib::platform::ShellResult<bool> query(const std::string& name, bool value) {
    if (failing.contains(name)) return std::unexpected(name + " refused");
    return value;
  }
  std::string label_;
};

class FakeApp : public zidivar_lib::platform::App {
 public:
  explicit FakeApp(zidivar_lib::StateRegistry& state) : state_(state) {}
  // Cuts off the posters before the members go away. Taking the life mutex waits for a poster that
  // is in the middle of a post, and later ones find a null app and answer false.
  ~FakeApp() override {
    std::lock_guard guard(life_->mutex);
    life_->app = nullptr;
  }

  // A label added twice gets a fresh window and the old one is destroyed, so references and
  // pointers to the old one must not be kept.
  FakeWindow& add_window(const std::string& label) {
    windows_[label] = std::make_unique<FakeWindow>(label);
    return *windows_[label];
  }
  // Runs what was posted, in order; answers how many tasks ran.
  int run_posted() {
    int ran = 0;
    // Goes on until the queue is empty, so tasks posted by a running task run in the same call and
    // are counted: one task that posts a second gives 2. A task that always posts itself again
    // would never let this return.
    for (;;) {
      std::function<void()> task;
      {
        // The lock covers only the take from the queue. Held while the task runs, it would
        // deadlock a task that posts, as the mutex is not recursive.
        std::lock_guard guard(posted_mutex_);
        if (posted_.empty()) return ran;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
      ++ran;
    }
  }
  // Cleared by exit. From then on post refuses new tasks, but those already queued stay and
  // run_posted still runs them.
  std::atomic<bool> running = true;  // read by posting threads
  std::vector<std::string> events;  // "label|event|payload"
  zidivar_lib::shell_config::ShellConfig& mutable_config() { return config_; }
  std::optional<zidivar_lib::platform::Monitor> primary;
  // The tray when one is built; a set error refuses it.
  std::optional<zidivar_lib::platform::TrayOptions> built_tray;
  // Set from the start, so create_tray fails until the test resets this.
  std::optional<std::string> tray_error = "no tray in the fake";
  // Window labels whose creation fails, and the order windows were made in.
  std::set<std::string> failing_windows;
  // Creation order, which window_labels cannot give as it follows the map's sorting by label.
  std::vector<std::string> created;
  std::function<void(const std::string& label)> on_create;  // told of each window built
  std::optional<zidivar_lib::platform::Monitor> monitor_for_new_windows;

  zidivar_lib::StateRegistry& state() override { return state_; }
  const zidivar_lib::shell_config::ShellConfig& config() const override { return config_; }
  // Any thread, as the shell's.
  bool post(std::function<void()> task) override {
    // A refused task is dropped and the caller is told by false.
    if (!running) return false;
    std::lock_guard guard(posted_mutex_);
    posted_.push_back(std::move(task));
    return true;
  }
  Poster poster() override {
    // Captures the shared life record and not this, so a poster kept past the app's end still has
    // a valid mutex to lock. The life mutex stays held through post, which keeps the app from
    // being destroyed halfway; the order is life mutex first, then the queue's.
    return [life = life_](std::function<void()> task) {
      std::lock_guard guard(life->mutex);
      return life->app != nullptr && life->app->post(std::move(task));
    };
  }
  bool loop_running() const override { return running; }
  zidivar_lib::platform::ShellResult<> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    // A star stands where emit_to puts the label: event "saved" with payload {"a":1} is kept as
    // *|saved|{"a":1}.
    events.push_back("*|" + std::string(event) + "|" + payload.dump());
    return {};
  }
  zidivar_lib::platform::ShellResult<> emit_to(std::string_view label, std::string_view event,
                                               const nlohmann::ordered_json& payload) override {
    // The label is not looked up, so an event to a window that does not exist is recorded as well.
    events.push_back(std::string(label) + "|" + std::string(event) + "|" + payload.dump());
    return {};
  }
  void exit(int) override { running = false; }
  zidivar_lib::platform::Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<std::string> window_labels() override {
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return labels;
  }
  zidivar_lib::platform::ShellResult<zidivar_lib::platform::Window*> create_window(
      const zidivar_lib::shell_config::WindowConfig& record, WindowBuild build) override {
    // Checked first, so a refused window is neither listed in created nor told to on_create.
    if (failing_windows.contains(record.label)) return std::unexpected(record.label + " cannot be built");
    created.push_back(record.label);
    // Runs before the window is added, so for a new label window() still answers null inside the
    // callback.
    if (on_create) on_create(record.label);
    auto& made = add_window(record.label);
    made.visible = build.visible;
    made.maximized = build.maximized;
    made.size = {record.width, record.height};  // at a scale of 1
    if (monitor_for_new_windows) made.monitor = *monitor_for_new_windows;
    return &made;
  }
  zidivar_lib::platform::ShellResult<std::vector<zidivar_lib::platform::Monitor>> available_monitors() override {
    return monitors;
  }
  std::vector<zidivar_lib::platform::Monitor> monitors;
  zidivar_lib::platform::ShellResult<std::optional<zidivar_lib::platform::Monitor>> primary_monitor() override {
    return primary;
  }
  zidivar_lib::platform::ShellResult<zidivar_lib::platform::Position> cursor_position() override { return {}; }
  zidivar_lib::platform::ShellResult<zidivar_lib::platform::Tray*> create_tray(
      zidivar_lib::platform::TrayOptions options) override {
    if (tray_error) return std::unexpected(*tray_error);
    built_tray = std::move(options);
    // Success with a null tray: callers get no object to work with, and the test reads what was
    // asked from built_tray.
    return nullptr;
  }
  zidivar_lib::platform::Tray* tray(std::string_view) override { return nullptr; }
  std::optional<std::filesystem::path> save_file_dialog(zidivar_lib::platform::SaveDialogOptions) override {
    return std::nullopt;
  }
  std::optional<zidivar_lib::platform::OpenedFile> open_file_dialog(zidivar_lib::platform::OpenDialogOptions) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> folder_dialog(zidivar_lib::platform::FolderDialogOptions) override {
    return std::nullopt;
  }
  bool message_dialog(zidivar_lib::platform::MessageDialogOptions) override { return false; }
  zidivar_lib::platform::ShellResult<> open_url(std::string_view) override { return {}; }

 private:
  zidivar_lib::StateRegistry& state_;
  zidivar_lib::shell_config::ShellConfig config_;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
  // What a kept poster reaches: this app until it is destroyed.
  struct Life {
    explicit Life(FakeApp* of) : app(of) {}
    std::mutex mutex;
    FakeApp* app;
  };
  std::shared_ptr<Life> life_ = std::make_shared<Life>(this);
};

}  // namespace zidivar_test
