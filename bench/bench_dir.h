#pragma once
// The folder file benchmarks write in: $ZIDIVAR_BENCH_DIR, else the current
// folder. A RAM disk would hide what flushing to a real disk costs.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zidivar_bench {

class BenchDir {
 public:
  explicit BenchDir(const std::string& name) {
    const char* base = std::getenv("ZIDIVAR_BENCH_DIR");
    // Absolute, as benchmarks hand it on as XDG_DATA_HOME, which must be.
    path_ = std::filesystem::absolute(base != nullptr && base[0] != '\0' ? base : ".") /
            (name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zidivar_bench
