/*
 * Starts threads through pthreads, which lets the caller choose the stack size, and keeps a small
 * set of strings for each thread that asks for one. spawn_thread passes a heap record to
 * thread_main, which names the new thread before it runs the body. The name sits in the same
 * per-thread strings that thread_string hands out. The main thread is known only once
 * mark_main_thread has run; until then on_main_thread answers false on every thread.
 */
#include "lib/threads.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace zidivar_lib {
namespace {

struct ThreadStrings {
  std::string items[static_cast<int>(ThreadString::count)];
};
// Trivially destructible, so its first use registers nothing; the key's
// destructor frees the strings when the thread ends.
thread_local ThreadStrings* t_strings = nullptr;

// Initialising a function-local static is thread-safe, so threads that arrive here together still
// share one key. The destructor runs only for threads that stored a non-null value, which
// thread_string does on first use.
pthread_key_t strings_key() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, [](void* strings) { delete static_cast<ThreadStrings*>(strings); });
    return k;
  }();
  return key;
}
// Stored with release after g_main_thread is written and loaded with acquire before it is read, so
// a thread that sees true also sees the id.
std::atomic<bool> g_main_marked{false};
pthread_t g_main_thread;

struct Start {
  std::string name;
  std::function<void()> body;
};

void apply_name(std::string_view name) {
  thread_string(ThreadString::name).assign(name);
  // The first thread's name is the process's own, the one `ps` and `top`
  // show: it keeps the program's name, and only our bookkeeping calls it `name`.
  if (::gettid() == ::getpid()) return;
  // Linux thread names hold 15 bytes and the terminating zero.
  std::string os_name(name.substr(0, 15));
  // pthread_setname_np refuses a longer name instead of cutting it. "zidivar-inject-error-delay"
  // reaches the system as "zidivar-inject-".
  pthread_setname_np(pthread_self(), os_name.c_str());
}

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  apply_name(start->name);
  start->body();
  return nullptr;
}

}  // namespace

JoinHandle& JoinHandle::operator=(JoinHandle&& other) noexcept {
  if (this != &other) {
    // The thread held so far is detached before its id is overwritten; otherwise nothing could
    // join it and its resources would stay allocated.
    if (valid_) pthread_detach(static_cast<pthread_t>(id_));
    id_ = other.id_;
    valid_ = other.valid_;
    other.valid_ = false;
  }
  return *this;
}

JoinHandle::~JoinHandle() {
  if (valid_) pthread_detach(static_cast<pthread_t>(id_));
}

void JoinHandle::join() {
  if (!valid_) return;
  // Cleared before the wait, so a second join() returns at once and the destructor does not detach
  // an id that was already joined.
  valid_ = false;
  pthread_join(static_cast<pthread_t>(id_), nullptr);
}

std::expected<JoinHandle, std::error_code> spawn_thread(std::string name, std::function<void()> body,
                                                        ThreadOptions options) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  pthread_attr_setstacksize(&attr, options.stack_size);
  if (options.detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
  pthread_t id;
  int rc = pthread_create(&id, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  // The new thread may have finished and freed the record by now, so nothing after pthread_create
  // may read it. On failure the unique_ptr still owns it and frees it.
  start.release();  // the thread owns it now
  if (options.detached) return JoinHandle();
  return JoinHandle(static_cast<unsigned long>(id));
}

void set_current_thread_name(std::string_view name) { apply_name(name); }

std::string& thread_string(ThreadString which) {
  if (t_strings == nullptr) {
    t_strings = new ThreadStrings;
    // Without this value the key's destructor would not run for this thread and the strings would
    // leak.
    pthread_setspecific(strings_key(), t_strings);
  }
  return t_strings->items[static_cast<int>(which)];
}

void mark_main_thread() {
  g_main_thread = pthread_self();
  g_main_marked.store(true, std::memory_order_release);
}

bool main_thread_known() { return g_main_marked.load(std::memory_order_acquire); }

bool on_main_thread() {
  return g_main_marked.load(std::memory_order_acquire) && pthread_equal(g_main_thread, pthread_self()) != 0;
}

std::string_view current_thread_name() {
  std::string& t_thread_name = thread_string(ThreadString::name);
  if (t_thread_name.empty()) {
    char buf[16] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0) t_thread_name = buf;
    if (t_thread_name.empty()) t_thread_name = "<unnamed>";
  }
  return t_thread_name;
}

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 asks about the calling thread. The call fails when the kernel's mask is larger than
  // cpu_set_t, and the count then comes from the standard library.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace zidivar_lib
