#pragma once
// The scripted build's pages, driven from outside: a line written to the FIFO
// the program was given as ZIDIVAR_TEST_PAGE_DRIVER runs a script in one
// window's page, and its outcome comes back through the event tap as
// "test://page-result". The tap is read on from where the last read ended.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/wait.h"

namespace zidivar_test {

// The events the program tapped, one JSON object a line.
class EventTap {
 public:
  // Events named in `counted_only` are counted but not kept: a long run's
  // meter events would otherwise fill the reader's memory.
  explicit EventTap(std::filesystem::path path, std::vector<std::string> counted_only = {})
      : path_(std::move(path)), counted_only_(std::move(counted_only)) {}
  const std::filesystem::path& path() const { return path_; }
  // How many events of that name arrived so far.
  std::size_t count(const std::string& event) {
    read();
    const auto found = counts_.find(event);
    return found == counts_.end() ? 0 : found->second;
  }

  const std::vector<nlohmann::ordered_json>& read() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return events_;
    in.seekg(static_cast<std::streamoff>(offset_));
    const std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    for (auto end = chunk.find('\n'); end != std::string::npos; end = chunk.find('\n', start)) {
      auto event = nlohmann::ordered_json::parse(chunk.substr(start, end - start), nullptr, false);
      start = end + 1;
      const std::string name = event.is_object() ? event.value("event", "") : "";
      ++counts_[name];
      if (std::find(counted_only_.begin(), counted_only_.end(), name) == counted_only_.end())
        events_.push_back(std::move(event));
    }
    offset_ += start;  // a line still being written is read next time
    return events_;
  }
  // The payloads of `event`, in the order they were sent.
  std::vector<nlohmann::ordered_json> payloads(std::string_view event) {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : read())
      if (e.is_object() && e.value("event", "") == event) out.push_back(e["payload"]);
    return out;
  }

 private:
  std::filesystem::path path_;
  std::vector<std::string> counted_only_;
  std::size_t offset_ = 0;
  std::vector<nlohmann::ordered_json> events_;
  std::map<std::string, std::size_t> counts_;
};

class PageDriver {
 public:
  // `fifo` is made here; give it to the program before it starts.
  PageDriver(std::filesystem::path fifo, EventTap& tap) : fifo_(std::move(fifo)), tap_(tap) {
    ::mkfifo(fifo_.c_str(), 0600);
  }
  std::string variable() const { return "ZIDIVAR_TEST_PAGE_DRIVER=" + fifo_.string(); }

  // Runs `script` as the body of an async function in `window`'s page and
  // answers what it returned; nothing when it threw, the program is gone or
  // `limit` (stretched by the machine's scale) passed. `failure` receives the
  // page's error when it threw.
  std::optional<nlohmann::ordered_json> call(const std::string& window, const std::string& script,
                                             std::chrono::milliseconds limit, std::string* failure = nullptr) {
    const std::uint64_t id = ++calls_;
    const std::string line =
        nlohmann::ordered_json{{"id", id}, {"window", window}, {"script", script}}.dump() + "\n";
    // Never blocks: with the program gone there is no reader and the open fails.
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    for (std::size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    ::close(fd);
    std::optional<nlohmann::ordered_json> result;
    const bool answered = wait_until([&] {
      for (const auto& p : tap_.payloads("test://page-result"))
        if (p.is_object() && p.value("id", std::uint64_t{0}) == id) result = p;
      return result.has_value();
    }, limit, std::chrono::milliseconds(30));
    if (!answered) return std::nullopt;
    if (!result->value("ok", false)) {
      if (failure) *failure = result->value("error", "");
      return std::nullopt;
    }
    return nlohmann::ordered_json::parse(result->value("value", "null"), nullptr, false);
  }

  // Whether `window`'s page has loaded with the shell's script interface in
  // place, asked until it answers so within the limit: a window still being
  // built answers nothing or "no such window".
  bool ready(const std::string& window, std::chrono::milliseconds limit = generous()) {
    return until_answered(window, limit, [](std::chrono::milliseconds) {
      return std::string("return !!window.__ZIDIVAR__ && document.readyState === 'complete';");
    });
  }

  // Whether `window`'s page shows `text` within the limit.
  bool shows(const std::string& window, const std::string& text, std::chrono::milliseconds limit = generous()) {
    return becomes(window, "document.body.innerText.includes(" + nlohmann::ordered_json(text).dump() + ")", limit);
  }

  // Whether the script expression `condition` comes true in `window`'s page
  // within the limit. The page itself watches for it, so one answer covers
  // the whole wait however slowly the page draws; asked again only while
  // the window cannot answer yet.
  bool becomes(const std::string& window, const std::string& condition, std::chrono::milliseconds limit = generous()) {
    return until_answered(window, limit, [&](std::chrono::milliseconds left) {
      return "const end = Date.now() + " + std::to_string(left.count()) + ";\n"
             "for (;;) {\n"
             "  if (document.body && (" + condition + ")) return true;\n"
             "  if (Date.now() >= end) return false;\n"
             "  await new Promise((done) => setTimeout(done, 100));\n"
             "}";
    });
  }

 private:
  // Runs the script `make` writes for the time left until it answers true;
  // false once the limit passed. A call that got no answer, or answered
  // anything else, is made again.
  template <typename Make>
  bool until_answered(const std::string& window, std::chrono::milliseconds limit, Make make) {
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) return false;
      // The answer may come a while past the page's own deadline on a loaded machine.
      if (call(window, make(left), left + std::chrono::seconds(5)) == nlohmann::ordered_json(true)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::filesystem::path fifo_;
  EventTap& tap_;
  std::uint64_t calls_ = 0;
};

}  // namespace zidivar_test
