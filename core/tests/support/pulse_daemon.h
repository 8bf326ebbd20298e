#pragma once
// A private PulseAudio daemon for one test: its own runtime folder and socket,
// a virtual speaker ("Virtual Speaker") whose monitor is remapped into an
// ordinary microphone ("Virtual Microphone", the default input), and a
// microphone fed through a named pipe for bit-exact input ("Pipe Microphone",
// 16 kHz mono 16-bit). The daemon is ended by its pid.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace zidivar_test {

class PulseDaemon {
 public:
  // The reason is for the test's skip message.
  static std::expected<std::unique_ptr<PulseDaemon>, std::string> start() {
    auto d = std::unique_ptr<PulseDaemon>(new PulseDaemon());
    std::filesystem::create_directories(d->runtime());
    std::filesystem::permissions(d->runtime(), std::filesystem::perms::owner_all);
    {
      std::ofstream config(d->dir() / "daemon.pa");
      config << ".fail\n"
             << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << d->socket().string() << "\n"
             << "load-module module-null-sink sink_name=speaker rate=48000 channels=2 "
                "sink_properties=\"device.description='Virtual Speaker'\"\n"
             << "load-module module-remap-source source_name=mic master=speaker.monitor "
                "source_properties=\"device.description='Virtual Microphone'\"\n"
             << "load-module module-pipe-source source_name=pipemic file=" << d->pipe().string()
             << " format=s16le rate=16000 channels=1 source_properties=\"device.description='Pipe Microphone'\"\n"
             << "set-default-source mic\n";
    }
    const std::string log = "--log-target=file:" + (d->dir() / "daemon.log").string();
    // Root may run a per-user daemon; it only warns. No D-Bus, no real-time
    // scheduling and no idle exit: nothing of the machine is touched.
    int status =
        d->run({"pulseaudio", "-n", "-F", (d->dir() / "daemon.pa").string(), "--daemonize=yes", "--exit-idle-time=-1",
                "--system=false", "--high-priority=no", "--realtime=no", "--disallow-exit=yes", log});
    if (status != 0) {
      std::ifstream in(d->dir() / "daemon.log");
      std::stringstream text;
      text << in.rdbuf();
      return std::unexpected("pulseaudio could not start (exit " + std::to_string(status) + "): " + text.str());
    }
    std::ifstream pid_file(d->runtime() / "pulse" / "pid");
    pid_file >> d->pid_;
    if (d->pid_ <= 0) return std::unexpected(std::string("pulseaudio started but left no pid file"));
    return d;
  }

  ~PulseDaemon() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (alive()) kill(pid_, SIGKILL);
  }

  std::string server() const { return "unix:" + socket().string(); }
  std::filesystem::path pipe() const { return dir() / "pipe"; }
  std::filesystem::path dir() const { return temp_.path(); }

  // Runs a client tool of the daemon to its end; answers its exit status.
  int pactl(std::vector<std::string> args) {
    args.insert(args.begin(), {"pactl", "--server=" + server()});
    return run(args);
  }

  // Starts playing a WAV file into the virtual speaker; `wait` ends it.
  pid_t start_paplay(const std::filesystem::path& wav) {
    return spawn({"paplay", "--server=" + server(), "--device=speaker", wav.string()});
  }
  // Starts recording what the virtual speaker plays (its monitor) as raw
  // 16-bit mono samples at `rate`; end it with `finish`.
  pid_t start_recording(const std::filesystem::path& raw, int rate = 44100) {
    return spawn({"parec", "--server=" + server(), "--device=speaker.monitor", "--format=s16le",
                  "--rate=" + std::to_string(rate), "--channels=1", "--raw",
                  raw.string()});
  }
  // Whether a recorder's stream is connected, so that what plays next
  // reaches it from its first sample.
  bool recording_stream_open() const {
    return run({"sh", "-c", "pactl list short source-outputs | grep -q ."}) == 0;
  }
  static int finish(pid_t child) {
    if (child > 0) kill(child, SIGINT);
    return wait(child);
  }
  static int wait(pid_t child) {
    int status = 0;
    if (child <= 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  PulseDaemon() = default;

  std::filesystem::path runtime() const { return dir() / "run"; }
  std::filesystem::path socket() const { return runtime() / "native"; }

  bool alive() const {
    if (kill(pid_, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return state != "Z";  // a zombie has ended; its reaper is not us
  }

  // The daemon's environment: this runtime folder and home, nothing of the user's session.
  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("HOME=") || v.starts_with("PULSE_") ||
          v.starts_with("DBUS_SESSION_BUS_ADDRESS=") || v.starts_with("DISPLAY="))
        continue;
      env.emplace_back(v);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtime().string());
    env.push_back("HOME=" + dir().string());
    env.push_back("PULSE_SERVER=" + server());
    return env;
  }

  pid_t spawn(const std::vector<std::string>& args) const {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> env = environment();
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
  }

  int run(const std::vector<std::string>& args) const {
    pid_t child = spawn(args);
    return child <= 0 ? 127 : wait(child);
  }

  TempDir temp_;
  pid_t pid_ = -1;
};

}  // namespace zidivar_test
