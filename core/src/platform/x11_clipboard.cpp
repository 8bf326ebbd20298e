// The CLIPBOARD selection on X11. One thread owns one connection and a hidden
// window: it serves the text we hold to whoever asks, counts owner changes
// through XFixes, and runs the other threads' requests as tasks in its loop,
// so no Xlib call ever happens outside it and the GTK main loop is never involved.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <algorithm>
#include <cstring>

#include "lib/log.h"
#include "lib/threads.h"
#include "transforms/unicode.h"
#include "platform/clipboard.h"

namespace zidivar_lib::platform {
namespace {

constexpr std::string_view target = "zidivar_lib::clipboard";
constexpr std::string_view no_display = "no X display could be opened for the clipboard";

// Whole UTF-8 text as ISO 8859-1, for clients that only take STRING.
std::string latin1_of(const std::string& text) {
  std::string out;
  // Each code point gives one output byte. The bytes C3 A9 (é) decode to U+00E9 and become E9; the
  // euro sign is U+20AC, above 0xFF, and becomes a question mark.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = transforms::unicode::decode(text, i);
    out.push_back(c.cp < 0x100 ? static_cast<char>(c.cp) : '?');
    i += c.size;
  }
  return out;
}

// Latin-1 bytes equal the first 256 code points, so a byte from 0x80 up takes exactly two in
// UTF-8: E9 gives C0 | 03 = C3 and 80 | 29 = A9.
std::string utf8_of_latin1(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The public methods other than served_count() hand a lambda to call(), which starts the thread on
// first use and blocks until the lambda has run. The private methods from drain_events() on run
// inside that thread and use display_ without a lock. The clipboard thread must not use call()
// itself: it would wait for a task that only it can run.
class X11Clipboard final : public Clipboard {
 public:
  explicit X11Clipboard(std::optional<std::string> display) : display_name_(std::move(display)) {}
  ~X11Clipboard() override {
    {
      std::lock_guard guard(mutex_);
      // Set before the wake-up, so the woken loop sees it and leaves. Without the wake-up the join
      // could last until poll's one-second limit.
      stopping_ = true;
    }
    wake();
    handle_.join();
  }

  std::expected<void, std::string> open() override {
    return call<std::expected<void, std::string>>([] { return std::expected<void, std::string>{}; });
  }

  std::expected<void, std::string> write_text(const std::string& text) override {
    return call<std::expected<void, std::string>>([this, text] { return hold(text, false); });
  }

  std::expected<void, std::string> write_png(const std::string& png) override {
    return call<std::expected<void, std::string>>([this, png]() -> std::expected<void, std::string> {
      // Served in one piece: a picture beyond one request would need the INCR protocol.
      if (static_cast<long>(png.size()) >= request_limit()) {
        return std::unexpected("the picture is larger than the X server takes in one piece");
      }
      return hold(png, true);
    });
  }

  std::expected<void, std::string> clear() override {
    return call<std::expected<void, std::string>>([this]() -> std::expected<void, std::string> {
      // A later owner keeps the clipboard: the server ignores an older time.
      XSetSelectionOwner(display_, clipboard_, None, server_time());
      // Dropped at once, because the SelectionClear event is handled later and read_now() would
      // until then still answer with the cleared value.
      owned_ = false;
      held_.clear();
      held_png_ = false;
      XSync(display_, False);
      return {};
    });
  }

  ClipboardContents read(std::chrono::milliseconds timeout) override {
    // A missing type list marks a failed read; an empty clipboard is answered by read_now() with
    // an empty list instead.
    auto failed = [] { return ClipboardContents{.types = std::nullopt, .text_state = ClipboardContents::Text::failed}; };
    auto got = call<std::expected<ClipboardContents, std::string>>(
        [this, timeout]() -> std::expected<ClipboardContents, std::string> { return read_now(timeout); });
    return got ? *got : failed();
  }

  std::uint64_t change_count() override {
    auto got = call<std::expected<std::uint64_t, std::string>>([this]() -> std::expected<std::uint64_t, std::string> {
      // The round trip brings in the owner changes the server has already reported, so they are
      // counted before the answer is taken.
      XSync(display_, False);
      drain_events();
      return changes_;
    });
    return got ? *got : 0;
  }

  // Read straight from the atomic, so asking neither starts the thread nor waits behind its tasks.
  std::uint64_t served_count() override { return served_.load(std::memory_order_acquire); }

  bool hand_to_manager(std::chrono::steady_clock::time_point deadline) override {
    auto got = call<std::expected<bool, std::string>>([this, deadline]() -> std::expected<bool, std::string> {
      return save_with_manager(deadline);
    });
    return got && *got;
  }

 private:
  // Takes the selection and keeps `value` to serve; on the clipboard thread.
  std::expected<void, std::string> hold(const std::string& value, bool png) {
    const Time now = server_time();
    XSetSelectionOwner(display_, clipboard_, window_, now);
    // XSetSelectionOwner reports nothing back, and the server ignores a time older than the last
    // ownership change, so only asking for the owner shows whether it worked. On failure the
    // fields below keep their old values.
    if (XGetSelectionOwner(display_, clipboard_) != window_) {
      return std::unexpected("the X server did not give ZidiVar the clipboard");
    }
    // Requests that arrive after the ownership change stay queued until these fields are set,
    // since serve() runs only when this same thread drains its events.
    held_ = value;
    held_png_ = png;
    owned_ = true;
    owned_since_ = now;
    return {};
  }

  // ---- the thread and its tasks ----

  // Runs `task` on the clipboard thread and waits for its answer; an error when
  // the thread or its display could not be had.
  template <class R, class F>
  R call(F&& task) {
    if (auto started = ensure_started(); !started) return std::unexpected(started.error());
    // std::function needs a copyable callable and a promise can only be moved, so the task holds
    // it through a shared_ptr.
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> answer = promise->get_future();
    {
      std::lock_guard guard(mutex_);
      // Tested under the lock that run() takes for its last swap, so no task can slip in after
      // that swap and leave its caller waiting forever.
      if (stopping_ || dead_) return std::unexpected(std::string(no_display));
      tasks_.push_back([promise, task = std::forward<F>(task)]() mutable { promise->set_value(task()); });
    }
    wake();
    return answer.get();
  }

  std::expected<void, std::string> ensure_started() {
    std::unique_lock guard(mutex_);
    if (!started_) {
      // Never reset: a start that failed is not tried again, and later calls get the dead_ error
      // below.
      started_ = true;
      auto spawned = spawn_thread(
          "zidivar-clipboard", [this] { run(); }, ThreadOptions{.detached = false});
      if (!spawned) {
        dead_ = true;
        return std::unexpected("no thread for the clipboard");
      }
      handle_ = std::move(*spawned);
      // The wait releases the lock, which run() needs to publish the outcome of connect().
      ready_.wait(guard, [this] { return ready_flag_; });
    }
    if (dead_) return std::unexpected(std::string(no_display));
    return {};
  }

  void wake() {
    if (wake_fd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
    }
  }

  void run() {
    const bool ok = connect();
    {
      std::lock_guard guard(mutex_);
      dead_ = !ok;
      ready_flag_ = true;
    }
    ready_.notify_all();
    if (!ok) return;
    for (;;) {
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard guard(mutex_);
        if (stopping_) break;
        // Moved out so that tasks run without the lock: one may wait for another client until its
        // deadline, and other threads must still be able to queue theirs.
        tasks.swap(tasks_);
      }
      for (auto& task : tasks) task();
      drain_events();
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      // Xlib may already have read events into its own queue, where poll on the socket cannot see
      // them, so the thread sleeps only when that queue is empty.
      if (XPending(display_) == 0) ::poll(fds, 2, 1000);
      if (fds[1].revents & POLLIN) {
        std::uint64_t ignored = 0;
        // Resets the eventfd so the next poll can sleep. The tasks are swapped out after this, so
        // one queued before the read is picked up and one queued later wakes the poll again.
        [[maybe_unused]] auto got = ::read(wake_fd_, &ignored, sizeof ignored);
      }
    }
    // Tasks queued while stopping still get an answer.
    std::deque<std::function<void()>> left;
    {
      std::lock_guard guard(mutex_);
      left.swap(tasks_);
      dead_ = true;
    }
    // Has to come before the display is closed, as these tasks still use it.
    for (auto& task : left) task();
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    ::close(wake_fd_);
  }

  bool connect() {
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    display_ = XOpenDisplay(display_name_ ? display_name_->c_str() : nullptr);
    if (display_ == nullptr) {
      log::warn(target, "clipboard: {}", no_display);
      return false;
    }
    XSetWindowAttributes attributes{};
    // server_time() and the piecewise transfer in convert() both wait for PropertyNotify on this
    // window, which the server sends only when this mask is selected.
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                            CWEventMask, &attributes);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    utf8_ = atom("UTF8_STRING");
    text_plain_ = atom("text/plain;charset=utf-8");
    text_ = atom("TEXT");
    incr_ = atom("INCR");
    hint_ = atom(std::string(concealed_hint_type).c_str());
    timestamp_ = atom("TIMESTAMP");
    manager_ = atom("CLIPBOARD_MANAGER");
    save_targets_ = atom("SAVE_TARGETS");
    incoming_ = atom("ZIDIVAR_CLIPBOARD");
    png_ = atom("image/png");
    int event_base = 0, error_base = 0;
    if (XFixesQueryExtension(display_, &event_base, &error_base)) {
      // Extension event numbers are assigned at run time, so the one to match is the base plus the
      // event's offset. Without XFIXES this stays zero and handle() counts nothing.
      fixes_event_ = event_base + XFixesSelectionNotify;
      XFixesSelectSelectionInput(display_, window_, clipboard_, XFixesSetSelectionOwnerNotifyMask);
    } else {
      log::warn(target, "clipboard: the X server has no XFIXES extension — clipboard changes are not counted");
    }
    XSync(display_, False);
    return true;
  }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  // ---- events ----

  void drain_events() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
  }

  // Waits for events until `done` answers true or the deadline passes.
  template <class P>
  bool wait_for(std::chrono::steady_clock::time_point deadline, P done) {
    for (;;) {
      // Comes before the test and the poll, to take in what Xlib has already queued. It can reach
      // serve(), so other clients still get answers while a task waits here.
      drain_events();
      if (done()) return true;
      // Fractions of a millisecond are cut off, so less than one left counts as passed. With 120
      // ms left and no events, the polls last about 50, 50 and 20 ms.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    }
  }

  void handle(XEvent& event) {
    switch (event.type) {
      case SelectionRequest: serve(event.xselectionrequest); return;
      case SelectionClear:
        if (event.xselectionclear.selection == clipboard_) {
          // Another owner has taken over, so read_now() must ask that owner from now on instead of
          // answering from held_.
          owned_ = false;
          held_.clear();
          held_png_ = false;
        }
        return;
      // Only the latest reply is kept. convert() and save_with_manager() clear has_notify_ before
      // asking, so a reply handled earlier does not pass for the new one.
      case SelectionNotify: last_notify_ = event.xselection; has_notify_ = true; return;
      case PropertyNotify:
        if (event.xproperty.window == window_) {
          last_property_time_ = event.xproperty.time;
          // Our own deletion of the property raises an event here too, with a different state.
          // Counting it would make convert() reach for the next piece before the owner has written
          // it.
          if (event.xproperty.atom == incoming_ && event.xproperty.state == PropertyNewValue) ++incoming_values_;
          ++property_events_;
        }
        return;
      default:
        if (fixes_event_ != 0 && event.type == fixes_event_) ++changes_;
        return;
    }
  }

  // A picture goes without the concealed hint: the user copied it to share it.
  std::vector<Atom> offered() const {
    if (held_png_) return {targets_, timestamp_, png_};
    // TEXT is missing from this list although serve() answers it.
    return {targets_, timestamp_, utf8_, text_plain_, XA_STRING, hint_};
  }

  long request_limit() const {
    // Both calls answer in 4-byte units, and the extended one gives 0 when the server lacks big
    // requests. A limit of 65535 units makes 262140 bytes, less 1024 kept for the request's own
    // fields: 261116.
    return std::max<long>(XExtendedMaxRequestSize(display_), XMaxRequestSize(display_)) * 4 - 1024;
  }

  void serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    // Stays None unless put() stores a value, and None tells the requestor it was refused. That
    // covers lost ownership, an unknown target and text that reaches the limit.
    reply.property = None;
    reply.time = request.time;
    // Older clients may name no property; ICCCM then has the owner use the target atom as the
    // property.
    const Atom property = request.property == None ? request.target : request.property;
    // A request stamped before we became owner was meant for the previous one: with owned_since_
    // at 5000, time 4990 is refused and 5000 is served. CurrentTime names no moment to compare, so
    // it passes.
    const bool ours = request.selection == clipboard_ && owned_ &&
                      (request.time == CurrentTime || request.time >= owned_since_);
    if (ours) {
      const long limit = request_limit();
      auto put = [&](Atom type, int format, const void* data, std::size_t count) {
        // With format 32 Xlib reads an array of longs even where a long has 64 bits, so atoms and
        // the timestamp are passed in that width. The count is in items, not bytes.
        XChangeProperty(display_, request.requestor, property, type, format, PropModeReplace,
                        static_cast<const unsigned char*>(data), static_cast<int>(count));
        reply.property = property;
      };
      if (request.target == targets_) {
        const std::vector<Atom> list = offered();
        put(XA_ATOM, 32, list.data(), list.size());
      } else if (request.target == timestamp_) {
        const long time = static_cast<long>(owned_since_);
        put(XA_INTEGER, 32, &time, 1);
      } else if (held_png_) {
        // Pictures end in this branch, so a request for text is refused rather than answered with
        // PNG bytes.
        if (request.target == png_) put(png_, 8, held_.data(), held_.size());
      } else if (request.target == hint_) {
        put(hint_, 8, concealed_hint_value.data(), concealed_hint_value.size());
      } else if ((request.target == utf8_ || request.target == text_plain_ || request.target == text_) &&
                 static_cast<long>(held_.size()) < limit) {
        // TEXT leaves the encoding to the owner, so its reply names UTF8_STRING as the actual
        // type.
        put(request.target == text_ ? utf8_ : request.target, 8, held_.data(), held_.size());
        // Only delivered text counts; type lists, timestamps, the hint and pictures leave the
        // counter alone.
        served_.fetch_add(1, std::memory_order_acq_rel);
      } else if (request.target == XA_STRING && static_cast<long>(held_.size()) < limit) {
        const std::string latin1 = latin1_of(held_);
        put(XA_STRING, 8, latin1.data(), latin1.size());
        served_.fetch_add(1, std::memory_order_acq_rel);
      }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  // A timestamp from the server, as ICCCM asks for ownership changes: a
  // zero-length append to our own window answers with its time.
  Time server_time() {
    const std::uint64_t before = property_events_;
    XChangeProperty(display_, window_, timestamp_, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(display_);
    if (!wait_for(std::chrono::steady_clock::now() + std::chrono::seconds(1),
                  [&] { return property_events_ != before; })) {
      // After a second without an answer the caller goes on with CurrentTime, which the server
      // replaces with its own clock.
      return CurrentTime;
    }
    return last_property_time_;
  }

  // ---- reading another owner's clipboard ----

  // Asks the owner for `what` into our property; answers the reply's property
  // type and bytes, or nothing when it refused or did not answer in time.
  std::optional<std::pair<Atom, std::string>> convert(Atom what, std::chrono::steady_clock::time_point deadline) {
    // Removes what a late answer to an earlier conversion may have left, so it is not read as this
    // one.
    XDeleteProperty(display_, window_, incoming_);
    has_notify_ = false;
    XConvertSelection(display_, clipboard_, what, incoming_, window_, CurrentTime);
    XFlush(display_);
    if (!wait_for(deadline, [&] { return has_notify_ && last_notify_.target == what; })) return std::nullopt;
    if (last_notify_.property == None) return std::nullopt;
    auto first = take_property();
    if (!first) return std::nullopt;
    if (first->first != incr_) return first;
    // A large value comes in pieces: each deletion asks for the next one, an empty one ends it.
    std::string whole;
    Atom type = None;
    for (;;) {
      // The count moves only while wait_for() handles events, so a piece written between the last
      // deletion and this line is still seen as new.
      const std::uint64_t seen = incoming_values_;
      if (!wait_for(deadline, [&] { return incoming_values_ != seen; })) return std::nullopt;
      auto piece = take_property();
      if (!piece) return std::nullopt;
      if (piece->second.empty()) return std::pair{type, whole};
      type = piece->first;
      whole += piece->second;
    }
  }

  // Reads and deletes our property.
  std::optional<std::pair<Atom, std::string>> take_property() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 4-byte units, enough to fetch any value in one call. True deletes the
    // property once it is read to the end, which is the signal an INCR owner waits for.
    if (XGetWindowProperty(display_, window_, incoming_, 0, 0x7fffffff / 4, True, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success) {
      return std::nullopt;
    }
    // Format 32 items arrive as longs: three atoms take 24 bytes where a long has 8, not 12.
    std::size_t bytes = count * (format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8));
    std::string value(reinterpret_cast<const char*>(data), data == nullptr ? 0 : bytes);
    if (data != nullptr) XFree(data);
    return std::pair{type, std::move(value)};
  }

  std::expected<ClipboardContents, std::string> read_now(std::chrono::milliseconds timeout) {
    ClipboardContents contents;
    if (owned_) {
      // Our own text: asking ourselves through the server would wait on this very thread.
      std::vector<std::string> names;
      for (Atom a : offered()) names.push_back(atom_name(a));
      contents.types = std::move(names);
      if (!held_png_) {
        contents.text_state = ClipboardContents::Text::present;
        contents.text = held_;
      }
      return contents;
    }
    // One deadline covers the type list and the text attempts together, so a slow owner does not
    // get the full timeout for each.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (XGetSelectionOwner(display_, clipboard_) == None) {
      contents.types = std::vector<std::string>{};
      return contents;
    }
    auto list = convert(targets_, deadline);
    std::vector<Atom> atoms;
    if (list && (list->first == XA_ATOM || list->first == targets_)) {
      const std::size_t n = list->second.size() / sizeof(long);
      std::vector<std::string> names;
      for (std::size_t i = 0; i < n; ++i) {
        long value = 0;
        // Copied because the string's bytes need not be aligned for a long at this offset.
        std::memcpy(&value, list->second.data() + i * sizeof(long), sizeof(long));
        const Atom a = static_cast<Atom>(value);
        if (a == None) continue;
        atoms.push_back(a);
        names.push_back(atom_name(a));
      }
      contents.types = std::move(names);
    }
    auto has = [&](Atom a) { return std::find(atoms.begin(), atoms.end(), a) != atoms.end(); };
    // Without a type list, the text is still worth a try: old owners answer no TARGETS.
    const bool try_text = !contents.types || has(utf8_) || has(text_plain_) || has(XA_STRING) || has(text_);
    if (!try_text) return contents;
    for (Atom what : {utf8_, text_plain_, XA_STRING}) {
      // With a known list only listed types are asked for, except that an owner listing just TEXT
      // is asked for UTF8_STRING.
      if (contents.types && !has(what) && !(what == utf8_ && has(text_))) continue;
      if (auto got = convert(what, deadline)) {
        contents.text_state = ClipboardContents::Text::present;
        // The type of the reply decides, not the one asked for, so Latin-1 bytes are converted
        // whichever request brought them.
        contents.text = got->first == XA_STRING ? utf8_of_latin1(got->second) : std::move(got->second);
        return contents;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
    }
    // Text that was listed but could not be fetched is a failure; without a list, nothing showed
    // that there was text at all.
    contents.text_state = contents.types ? ClipboardContents::Text::failed : ClipboardContents::Text::none;
    return contents;
  }

  std::string atom_name(Atom a) {
    char* name = XGetAtomName(display_, a);
    std::string out = name == nullptr ? std::string() : std::string(name);
    if (name != nullptr) XFree(name);
    return out;
  }

  // ---- the clipboard manager ----

  bool save_with_manager(std::chrono::steady_clock::time_point deadline) {
    if (!owned_) return false;
    if (XGetSelectionOwner(display_, manager_) == None) return false;
    // Only the content types: the manager fetches exactly these and stores a plain copy.
    const std::vector<Atom> list =
        held_png_ ? std::vector<Atom>{png_} : std::vector<Atom>{utf8_, text_plain_, XA_STRING};
    XChangeProperty(display_, window_, save_targets_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
    has_notify_ = false;
    XConvertSelection(display_, manager_, save_targets_, save_targets_, window_, server_time());
    XFlush(display_);
    // The manager fetches the value from our window before it replies, and wait_for() serves those
    // requests on this thread. A wait that handled no events would keep both sides waiting.
    const bool answered =
        wait_for(deadline, [&] { return has_notify_ && last_notify_.selection == manager_; });
    return answered && last_notify_.property != None;
  }

  std::optional<std::string> display_name_;

  // Guards the flags and the task queue below, which callers and the clipboard thread share.
  std::mutex mutex_;
  std::condition_variable ready_;
  bool ready_flag_ = false;
  bool started_ = false;
  bool stopping_ = false;
  bool dead_ = false;
  std::deque<std::function<void()>> tasks_;
  JoinHandle handle_;
  int wake_fd_ = -1;

  // Touched only on the clipboard thread.
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0, targets_ = 0, utf8_ = 0, text_plain_ = 0, text_ = 0, incr_ = 0, hint_ = 0, timestamp_ = 0,
       manager_ = 0, save_targets_ = 0, incoming_ = 0, png_ = 0;
  int fixes_event_ = 0;
  bool owned_ = false;
  Time owned_since_ = CurrentTime;
  std::string held_;
  bool held_png_ = false;  // `held_` is a PNG picture, not text
  std::uint64_t changes_ = 0;
  XSelectionEvent last_notify_{};
  bool has_notify_ = false;
  Time last_property_time_ = CurrentTime;
  // This counter and the next are only compared with an earlier reading to see that something
  // arrived; their values mean nothing else.
  std::uint64_t property_events_ = 0;
  std::uint64_t incoming_values_ = 0;

  std::atomic<std::uint64_t> served_{0};
};

}  // namespace

// Opens no connection yet; the thread and the display come with the first call that needs them.
std::shared_ptr<Clipboard> make_x11_clipboard(std::optional<std::string> display) {
  return std::make_shared<X11Clipboard>(std::move(display));
}

}  // namespace zidivar_lib::platform
