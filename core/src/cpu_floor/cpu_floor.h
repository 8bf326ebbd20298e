#pragma once
// The speech engine is compiled for a fixed set of processor features; a
// processor without one of them is refused before anything else starts.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zidivar_lib::cpu_floor {

inline constexpr std::uint8_t none_missing = 255;
inline constexpr int refusal_exit_status = 3;

// Codes in check order: SSE4.2, AVX, AVX2, BMI2, FMA, F16C.
inline constexpr std::array<std::uint8_t, 6> required_features = {0, 1, 2, 3, 4, 5};

std::string_view log_name(std::uint8_t code);   // "sse4.2", "avx", ...
std::string_view user_name(std::uint8_t code);  // "SSE4.2", "AVX", ...

// Which of the six features the processor (and the system, for the wide
// registers) offers, one bit per code.
struct CpuFeatures {
  std::uint8_t present = 0;
  bool has(std::uint8_t code) const { return code < 8 && (present >> code & 1) != 0; }
  static CpuFeatures all() { return {0x3F}; }
};

// Detected once from the processor's identification bits and cached.
const CpuFeatures& detected_features();

// Walks a code sequence; each call answers the next missing feature, or 255.
class FeatureCursor {
 public:
  explicit FeatureCursor(std::span<const std::uint8_t> codes) : codes_(codes) {}
  std::uint8_t next_missing(const CpuFeatures& features);

 private:
  std::span<const std::uint8_t> codes_;
  std::size_t position_ = 0;
};

std::uint8_t cpu_missing_feature(FeatureCursor& cursor, const CpuFeatures& features = detected_features());

// Every missing required feature, in check order.
std::vector<std::uint8_t> missing_features(const CpuFeatures& features);

// The alert text for a processor that lacks `missing`.
std::string processor_refusal_text(std::span<const std::uint8_t> missing);

// The logging half of a refusal: logger, diagnostic log in the data folder, the lines, the drain.
void cpu_floor_refuse(std::span<const std::uint8_t> missing, std::uint8_t translated);

// The first step of start-up: returns when every feature is there, else
// refuses and ends the process with status 3.
void enforce_processor_floor(const CpuFeatures& features, std::uint8_t (*translated)());

}  // namespace zidivar_lib::cpu_floor
