// The microphones through the PulseAudio client library, on a threaded main
// loop. Every operation is given a callback that signals the loop: a caller
// waiting on an operation started without one would never wake.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <mutex>
#include <set>
#include <type_traits>
#include <utility>

#include "lib/log.h"
#include "platform/microphone.h"

namespace zidivar_lib::platform {
namespace {

constexpr std::string_view target = "zidivar_lib::audio";

// The server hands a capture stream its samples in pieces of about this length.
constexpr pa_usec_t fragment_usec = 20'000;

std::string server_unreachable(int error) {
  return fmt::format("cannot reach the sound server — PulseAudio or PipeWire is not running ({})", pa_strerror(error));
}

// A main loop thread with one context on it. Callers take `Lock` around every
// use of the context and of anything made from it.
class Connection {
 public:
  // Callbacks run on the loop thread with this same lock held, so while a caller has it no
  // callback is in the middle of running. pa_threaded_mainloop_wait gives it up while waiting and
  // takes it back before it returns.
  class Lock {
   public:
    explicit Lock(const Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Builds the loop, the context and the thread, then waits for the context to become ready. Since
  // c is declared before the lock, an early return releases the lock first; the destructor can
  // then take it for itself and stop the thread, which must not be done with the lock held.
  static std::expected<std::shared_ptr<Connection>, std::string> open(const PulseOptions& options) {
    auto c = std::shared_ptr<Connection>(new Connection());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return std::unexpected(std::string("cannot start the sound server's event loop"));
    pa_threaded_mainloop_set_name(c->loop_, "zidivar-pulse");
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), options.client_name.c_str());
    if (!c->context_) return std::unexpected(std::string("cannot create a sound server context"));
    pa_context_set_state_callback(c->context_, &Connection::on_state, c.get());
    if (pa_threaded_mainloop_start(c->loop_) < 0)
      return std::unexpected(std::string("cannot start the sound server's event loop"));
    c->started_ = true;

    Lock lock(*c);
    const char* server = options.server ? options.server->c_str() : nullptr;
    if (pa_context_connect(c->context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return std::unexpected(server_unreachable(pa_context_errno(c->context_)));
    // A server that takes the connection but never answers must not hold the
    // caller: the microphone test opens from the main thread.
    struct Deadline {
      const Connection* connection;
      bool passed = false;
    } deadline{c.get()};
    auto on_deadline = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
      auto* d = static_cast<Deadline*>(data);
      d->passed = true;
      d->connection->signal();
    };
    // The timeout is in milliseconds and the timer's clock in microseconds: 1500 ms becomes
    // 1,500,000. The timer points at deadline on this stack, so each way out of the loop below
    // frees it first.
    pa_time_event* timer = pa_context_rttime_new(
        c->context_, pa_rtclock_now() + static_cast<pa_usec_t>(options.connect_timeout.count()) * 1000, on_deadline,
        &deadline);
    auto stop_timer = [&] {
      if (timer) pa_threaded_mainloop_get_api(c->loop_)->time_free(timer);
    };
    // A wake doesn't tell what happened, so each pass reads the state and the deadline anew.
    // Readiness is tested first: a context that got ready just as the timer fired is accepted.
    for (;;) {
      pa_context_state_t state = pa_context_get_state(c->context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        stop_timer();
        return std::unexpected(server_unreachable(pa_context_errno(c->context_)));
      }
      if (deadline.passed) {
        stop_timer();
        return std::unexpected(fmt::format("the sound server did not answer within {} ms", options.connect_timeout.count()));
      }
      pa_threaded_mainloop_wait(c->loop_);
    }
    stop_timer();
    return c;
  }

  // Copes with an open() that stopped half way, as each piece is released only if it was made.
  // With the thread running the context goes under the lock, and the lock is dropped before the
  // stop, which waits for the loop thread to end.
  ~Connection() {
    if (context_) {
      if (started_) {
        Lock lock(*this);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
      } else {
        pa_context_unref(context_);
      }
    }
    if (loop_) {
      if (started_) pa_threaded_mainloop_stop(loop_);
      pa_threaded_mainloop_free(loop_);
    }
  }

  // With the lock held.
  bool good() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }
  std::string error_text() const { return pa_strerror(pa_context_errno(context_)); }
  pa_context* context() const { return context_; }
  pa_threaded_mainloop* loop() const { return loop_; }
  // Wakes the waiting threads, and each looks at its own condition again. The 0 means the
  // signaller doesn't wait for them to take note.
  void signal() const { pa_threaded_mainloop_signal(loop_, 0); }
  void wait() const { pa_threaded_mainloop_wait(loop_); }

  // With the lock held: waits until the operation is done or the connection fails.
  std::expected<void, std::string> finish(pa_operation* op) const {
    // Takes over the operation's reference. Null means the request couldn't be made, with the
    // reason in the context's errno.
    if (!op) return std::unexpected(error_text());
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      // A failed connection brings no answer, but on_state still signals, so this check ends the
      // wait. Cancelling keeps the callback from running later, when the query object on the
      // caller's stack may be gone.
      if (!good()) {
        pa_operation_cancel(op);
        pa_operation_unref(op);
        return std::unexpected(server_unreachable(pa_context_errno(context_)));
      }
      wait();
    }
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    if (!done) return std::unexpected(error_text());
    return {};
  }

 private:
  Connection() = default;
  static void on_state(pa_context*, void* self) { static_cast<Connection*>(self)->signal(); }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

// The server lists the monitor of an output as a source too. Its monitor_of_sink holds the
// output's index, whereas a real input has PA_INVALID_INDEX.
bool is_monitor(const pa_source_info& info) { return info.monitor_of_sink != PA_INVALID_INDEX; }

InputDevice device_of(const pa_source_info& info) {
  InputDevice d;
  if (info.description) d.name = info.description;
  // The source name, not the description, is the id that later lookups and the recording stream
  // hand back to the server.
  d.uid = info.name ? info.name : "";
  return d;
}

struct SourceQuery {
  const Connection* connection;
  std::optional<InputDevice> device;
  std::vector<InputDevice> devices;
  pa_sample_spec spec{};
  bool found = false;
  bool monitor = false;
};

// Called with eol 0 for a source, then once with a non-zero eol and no source: positive at the end
// of the list, negative on an error. The signal is due in both cases, or finish() would sleep on.
// The info lives only during the call, so its strings are copied.
void on_source_list(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* q = static_cast<SourceQuery*>(data);
  if (eol == 0 && info && !is_monitor(*info)) q->devices.push_back(device_of(*info));
  if (eol != 0) q->connection->signal();
}

void on_source_one(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* q = static_cast<SourceQuery*>(data);
  if (eol == 0 && info) {
    q->found = true;
    q->monitor = is_monitor(*info);
    q->device = device_of(*info);
    q->spec = info->sample_spec;
  }
  if (eol != 0) q->connection->signal();
}

struct ServerQuery {
  const Connection* connection;
  std::optional<std::string> default_source;
};

void on_server_info(pa_context*, const pa_server_info* info, void* data) {
  auto* q = static_cast<ServerQuery*>(data);
  if (info && info->default_source_name) q->default_source = info->default_source_name;
  q->connection->signal();
}

void on_stream_success(pa_stream*, int, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// With the lock held. A source that does not exist is not an error here.
std::expected<SourceQuery, std::string> query_source(const Connection& c, const std::string& uid) {
  SourceQuery q{&c};
  auto done = c.finish(pa_context_get_source_info_by_name(c.context(), uid.c_str(), &on_source_one, &q));
  // For a name the server doesn't know, the operation still completes, the callback having come
  // with an error instead of a source; that shows as found being false.
  if (!done && !q.found) return std::unexpected(done.error());
  return q;
}

// With the lock held. A source that is gone answers "not found".
std::expected<SourceQuery, std::string> source_by_name(const Connection& c, const std::string& uid) {
  auto q = query_source(c, uid);
  if (!q) return std::unexpected(fmt::format("the input device is no longer available ({})", q.error()));
  if (!q->found) return std::unexpected(std::string("the input device is no longer available"));
  return q;
}

// Built, connected while corked, then started and at last destroyed, in that order. Its callbacks
// run on the connection's loop thread with the lock held, so a slow one holds up everything else
// on that connection. The stream keeps the connection alive even if PulseMicrophones has since
// opened another.
class PulseCaptureStream final : public CaptureStream {
 public:
  PulseCaptureStream(std::shared_ptr<Connection> connection, StreamRequest request, CaptureCallbacks callbacks)
      : connection_(std::move(connection)), request_(std::move(request)), callbacks_(std::move(callbacks)) {}

  ~PulseCaptureStream() override {
    // Null if connect() got no further than the format check or the creation. Taking the lock
    // waits out a callback in progress, and with the callbacks cleared no new one starts.
    if (stream_) {
      Connection::Lock lock(*connection_);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    // Released only now that no callback can run: the owner learns from the
    // closed channels in them that capture has stopped.
    callbacks_ = {};
  }

  // With the lock held.
  std::expected<void, std::string> connect() {
    pa_sample_spec spec{};
    spec.format = request_.type == SampleType::f32 ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE;
    spec.rate = request_.sample_rate;
    spec.channels = static_cast<std::uint8_t>(request_.channels);
    // The check uses the requested number because the cast to 8 bits wraps: 258 channels would
    // become 2 and pass. Zero channels are turned down by pa_sample_spec_valid.
    if (request_.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
      return std::unexpected(std::string("the sound server cannot capture this stream configuration"));
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    stream_ = pa_stream_new(connection_->context(), "Dictation", &spec, &map);
    if (!stream_) return std::unexpected(connection_->error_text());
    pa_stream_set_state_callback(stream_, &PulseCaptureStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseCaptureStream::on_read, this);

    pa_buffer_attr attr;
    // All ones leaves the choice to the server; tlength, prebuf and minreq matter to playback
    // only.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // For 16-bit mono at 48,000 Hz, 20 ms are 960 frames or 1,920 bytes; for float stereo they
    // would be 7,680 bytes.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment_usec, &spec));
    // Corked until started; never moved elsewhere, so a device that goes away
    // ends the stream instead of recording from another microphone.
    auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, request_.device_uid.c_str(), &attr, flags) < 0)
      return std::unexpected(connection_->error_text());
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(connection_->error_text());
      connection_->wait();
    }
    // From here on_state reports a failure through on_error; until now the return value of
    // connect() told of it.
    ready_ = true;
    return {};
  }

  std::expected<void, std::string> start() override {
    Connection::Lock lock(*connection_);
    // The stream can have failed between connect() and here, for instance when the device was
    // unplugged.
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected(connection_->error_text());
    return connection_->finish(pa_stream_cork(stream_, 0, &on_stream_success, connection_->loop()));
  }

 private:
  static void on_state(pa_stream* s, void* data) {
    auto* self = static_cast<PulseCaptureStream*>(data);
    // Comes first because connect() may be waiting for just this change; the rest concerns only a
    // stream that was already up.
    self->connection_->signal();
    if (!self->ready_ || pa_stream_get_state(s) != PA_STREAM_FAILED || !self->callbacks_.on_error) return;
    StreamErrorKind kind = StreamErrorKind::backend_error;
    // A lost connection fails its streams too, so it is tested first. With the connection still
    // up, a killed stream or a missing entity is taken as the device having gone; what is left
    // stays a backend_error.
    if (!self->connection_->good()) {
      kind = StreamErrorKind::host_unavailable;
    } else {
      int error = pa_context_errno(self->connection_->context());
      if (error == PA_ERR_KILLED || error == PA_ERR_NOENTITY) kind = StreamErrorKind::device_not_available;
    }
    self->callbacks_.on_error(kind);
  }

  static void on_read(pa_stream* s, std::size_t, void* data) {
    auto* self = static_cast<PulseCaptureStream*>(data);
    while (pa_stream_readable_size(s) > 0) {
      const void* bytes = nullptr;
      std::size_t length = 0;
      // Length 0 means the buffer is empty, and pa_stream_drop must not be called then. A null
      // pointer with a length is a hole, which does have to be dropped.
      if (pa_stream_peek(s, &bytes, &length) < 0 || length == 0) return;
      if (bytes) {
        // The bytes are valid only until the drop below, so the callback must copy what it wants
        // to keep.
        self->deliver(bytes, length);
      } else if (self->callbacks_.on_error) {
        // A hole: the server had to drop samples the stream never saw.
        self->callbacks_.on_error(StreamErrorKind::overrun);
      }
      pa_stream_drop(s);
    }
  }

  // The span counts samples over all channels, not frames: 1,920 bytes of 16-bit stereo are 960
  // samples, or 480 frames. Without a callback for the type the samples are discarded.
  void deliver(const void* bytes, std::size_t length) {
    if (request_.type == SampleType::f32) {
      if (callbacks_.on_f32) callbacks_.on_f32({static_cast<const float*>(bytes), length / sizeof(float)});
    } else if (callbacks_.on_i16) {
      callbacks_.on_i16({static_cast<const std::int16_t*>(bytes), length / sizeof(std::int16_t)});
    }
  }

  std::shared_ptr<Connection> connection_;
  StreamRequest request_;
  CaptureCallbacks callbacks_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
};

// Learns of sources coming and going and of the default changing, on a
// connection of its own so that its subscription is the only one there.
class PulseDeviceWatch final : public DeviceWatch {
 public:
  explicit PulseDeviceWatch(std::function<void(DeviceChange)> listener) : listener_(std::move(listener)) {}

  ~PulseDeviceWatch() override {
    if (connection_) {
      {
        Connection::Lock lock(*connection_);
        // A query begun by an event may still be answered before the connection is gone; closed_
        // keeps such an answer from reaching the listener.
        closed_ = true;
        pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
      }
      connection_.reset();  // stops the loop thread: no callback runs after this
    }
  }

  std::expected<void, std::string> begin(const PulseOptions& options) {
    auto opened = Connection::open(options);
    if (!opened) return std::unexpected(opened.error());
    // Stored before the queries, since their callbacks signal through the member.
    connection_ = std::move(*opened);
    const Connection& c = *connection_;
    Connection::Lock lock(c);

    SourceQuery list{&c};
    auto inputs = [](pa_context*, const pa_source_info* info, int eol, void* data) {
      auto* self = static_cast<PulseDeviceWatch*>(data);
      // The inputs present at the start are noted without telling the listener, so only later
      // changes are reported.
      if (eol == 0 && info && !is_monitor(*info)) self->known_.insert(info->index);
      if (eol != 0) self->connection_->signal();
    };
    if (auto done = c.finish(pa_context_get_source_info_list(c.context(), inputs, this)); !done)
      return std::unexpected(done.error());
    ServerQuery server{&c};
    if (auto done = c.finish(pa_context_get_server_info(c.context(), &on_server_info, &server)); !done)
      return std::unexpected(done.error());
    default_source_ = server.default_source;

    pa_context_set_subscribe_callback(c.context(), &PulseDeviceWatch::on_event, this);
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    auto subscribed = [](pa_context*, int, void* data) { static_cast<PulseDeviceWatch*>(data)->connection_->signal(); };
    return c.finish(pa_context_subscribe(c.context(), mask, subscribed, this));
  }

 private:
  // On the loop thread, with the lock held.
  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
    auto* self = static_cast<PulseDeviceWatch*>(data);
    if (self->closed_) return;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    pa_operation* op = nullptr;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_NEW) {
      // The event carries an index alone, so whether the source is a microphone is settled in
      // on_new_source. The loop thread can't wait for the answer here, as it is the one that
      // delivers it.
      op = pa_context_get_source_info_by_index(context, index, &PulseDeviceWatch::on_new_source, self);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      // A removed source can no longer be asked about, so known_ has to tell whether it was a
      // microphone: for a monitor, erase returns 0 and nothing is reported.
      if (self->known_.erase(index) != 0) self->listener_(DeviceChange::removed);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      op = pa_context_get_server_info(context, &PulseDeviceWatch::on_server, self);
    }
    // Gives up only this reference; the operation goes on and still calls back.
    if (op) pa_operation_unref(op);
  }

  static void on_new_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* self = static_cast<PulseDeviceWatch*>(data);
    self->connection_->signal();
    if (self->closed_ || eol != 0 || !info || is_monitor(*info)) return;
    if (self->known_.insert(info->index).second) self->listener_(DeviceChange::added);
  }

  static void on_server(pa_context*, const pa_server_info* info, void* data) {
    auto* self = static_cast<PulseDeviceWatch*>(data);
    self->connection_->signal();
    if (self->closed_ || !info) return;
    std::optional<std::string> now;
    if (info->default_source_name) now = info->default_source_name;
    // A server event can stand for other changes than the default source, so the names are
    // compared: a default that stays A is silent, one that goes from A to none is reported.
    if (now == self->default_source_) return;
    self->default_source_ = std::move(now);
    self->listener_(DeviceChange::default_changed);
  }

  std::function<void(DeviceChange)> listener_;
  std::shared_ptr<Connection> connection_;
  std::set<std::uint32_t> known_;  // indices of the sources that are microphones
  std::optional<std::string> default_source_;
  bool closed_ = false;
};

// Queries and streams share one connection, opened at first use and replaced once it has failed; a
// device watch opens its own.
class PulseMicrophones final : public Microphones {
 public:
  explicit PulseMicrophones(PulseOptions options) : options_(std::move(options)) {}

  // Three outcomes: an error when the server can't be asked, nothing when there is no usable
  // microphone, or the device.
  std::expected<std::optional<InputDevice>, std::string> default_input() override {
    return locked([](const Connection& c) -> std::expected<std::optional<InputDevice>, std::string> {
      ServerQuery server{&c};
      if (auto done = c.finish(pa_context_get_server_info(c.context(), &on_server_info, &server)); !done)
        return std::unexpected(done.error());
      if (!server.default_source) return std::nullopt;
      auto q = query_source(c, *server.default_source);
      if (!q) return std::unexpected(q.error());
      // With no microphone the server names an output's monitor as the default:
      // recording it would transcribe whatever the speakers play.
      if (!q->found || q->monitor) return std::nullopt;
      return q->device;
    });
  }

  std::expected<std::vector<InputDevice>, std::string> input_devices() override {
    return locked([](const Connection& c) -> std::expected<std::vector<InputDevice>, std::string> {
      SourceQuery q{&c};
      if (auto done = c.finish(pa_context_get_source_info_list(c.context(), &on_source_list, &q)); !done)
        return std::unexpected(done.error());
      return std::move(q.devices);
    });
  }

  std::expected<StreamFormat, std::string> input_format(const std::string& uid) override {
    return locked([&](const Connection& c) -> std::expected<StreamFormat, std::string> {
      auto q = source_by_name(c, uid);
      if (!q) return std::unexpected(q.error());
      StreamFormat f;
      f.sample_rate = q->spec.rate;
      f.channels = q->spec.channels;
      // A native 16-bit source is captured as it is; a 24-bit one, for example, is reported as
      // 32-bit float.
      if (q->spec.format == PA_SAMPLE_S16NE) {
        f.is_signed_integer = true;
        f.bits_per_channel = 16;
      } else {
        // The server converts any other format of the source to 32-bit float for us.
        f.is_float = true;
        f.bits_per_channel = 32;
      }
      return f;
    });
  }

  std::expected<BufferFrameRange, std::string> buffer_frame_range(const std::string& uid) override {
    return locked([&](const Connection& c) -> std::expected<BufferFrameRange, std::string> {
      auto q = source_by_name(c, uid);
      if (!q) return std::unexpected(q.error());
      // Both ends are equal, as the fragment length is fixed: 48,000 Hz gives 960 frames and
      // 44,100 Hz gives 882.
      const double frames = static_cast<double>(q->spec.rate) * static_cast<double>(fragment_usec) / 1e6;
      return BufferFrameRange{frames, frames};
    });
  }

  std::expected<std::unique_ptr<CaptureStream>, std::string> build_input_stream(const StreamRequest& request,
                                                                                CaptureCallbacks callbacks) override {
    auto c = connection();
    if (!c) return std::unexpected(c.error());
    auto stream = std::make_unique<PulseCaptureStream>(*c, request, std::move(callbacks));
    std::expected<void, std::string> connected;
    {
      Connection::Lock lock(**c);
      connected = stream->connect();
    }
    // A stream that failed to connect is released without the lock: it takes it itself.
    if (!connected) return std::unexpected(connected.error());
    return std::unique_ptr<CaptureStream>(std::move(stream));
  }

  std::expected<std::unique_ptr<DeviceWatch>, std::string> watch_devices(
      std::function<void(DeviceChange)> listener) override {
    auto watch = std::make_unique<PulseDeviceWatch>(std::move(listener));
    if (auto begun = watch->begin(options_); !begun) return std::unexpected(begun.error());
    return std::unique_ptr<DeviceWatch>(std::move(watch));
  }

 private:
  // The connection, made again when the server went away since the last use.
  std::expected<std::shared_ptr<Connection>, std::string> connection() {
    // Held through the open as well, so two callers who find the connection gone don't each make
    // one; the second may have to wait out the first one's connect timeout.
    std::lock_guard guard(mutex_);
    if (connection_) {
      Connection::Lock lock(*connection_);
      if (connection_->good()) return connection_;
    }
    auto opened = Connection::open(options_);
    if (!opened) {
      log::warn(target, "audio: {}", opened.error());
      return std::unexpected(opened.error());
    }
    // Streams built on the old connection hold their own reference to it, so it lives until the
    // last of them is destroyed.
    connection_ = *opened;
    return connection_;
  }

  // Runs `f` on the connection with its lock held.
  template <class F>
  std::invoke_result_t<F, const Connection&> locked(F f) {
    // Declared before the lock, so the loop is unlocked before this reference, possibly the last,
    // is dropped. A call that f makes to finish() lets go of the lock while it waits.
    auto c = connection();
    if (!c) return std::unexpected(c.error());
    Connection::Lock lock(**c);
    return f(**c);
  }

  PulseOptions options_;
  std::mutex mutex_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace

// No connection is made here; the first query or stream opens it.
std::unique_ptr<Microphones> make_pulse_microphones(PulseOptions options) {
  return std::make_unique<PulseMicrophones>(std::move(options));
}

// The instance is made on the first call. Initialising a local static is thread-safe, so
// concurrent first calls get the same one.
Microphones& system_microphones() {
  // Never destroyed: threads still capturing at exit must not find it gone.
  static Microphones* const microphones = make_pulse_microphones().release();
  return *microphones;
}

}  // namespace zidivar_lib::platform
