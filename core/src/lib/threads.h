#pragma once
// Every thread the program starts is named and, but for the configuration
// thread at start-up, detached with the default 2 MiB stack.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace zidivar_lib {

// A long-lived worker as its owner hands it over: what the thread runs, and
// what to do on the main thread once it has started (store a sending end).
struct Worker {
  std::function<void()> body;
  std::function<void()> started;
};

inline constexpr std::size_t default_thread_stack = 2 * 1024 * 1024;

struct ThreadOptions {
  std::size_t stack_size = default_thread_stack;
  bool detached = true;
};

// A started thread that was not detached; join() waits for it once.
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(unsigned long id) : id_(id), valid_(true) {}
  JoinHandle(JoinHandle&& other) noexcept : id_(other.id_), valid_(other.valid_) { other.valid_ = false; }
  JoinHandle& operator=(JoinHandle&& other) noexcept;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle();
  void join();

 private:
  unsigned long id_ = 0;
  bool valid_ = false;
};

// Starts `body` on a new thread called `name`. The full name is kept for the
// program's own messages; the system gets it cut to the 15 bytes Linux allows.
std::expected<JoinHandle, std::error_code> spawn_thread(std::string name, std::function<void()> body,
                                                        ThreadOptions options = {});

// Names the calling thread (the process entry names the main thread "main").
void set_current_thread_name(std::string_view name);

// The full name the calling thread was started with, or the system's name of it.
std::string_view current_thread_name();

// Per-thread scratch strings, freed when their thread ends. Unlike a
// `thread_local std::string`, the first use registers no destructor with the
// C++ runtime, which takes the dynamic loader's lock: a thread that starts
// while another opens a library would wait for the whole load.
enum class ThreadString { name, console_line, location_check, count };
std::string& thread_string(ThreadString which);

// The processors this process may run on: a CPU set (taskset, a container's
// cgroup) can hold far fewer than the machine has, and worker pools sized for
// the whole machine would only take turns on them. 0 when unknown.
unsigned usable_processors();

// The process entry marks the main thread once; code that must touch a window checks it.
void mark_main_thread();
bool on_main_thread();
// Whether the main thread has been marked yet.
bool main_thread_known();

}  // namespace zidivar_lib
