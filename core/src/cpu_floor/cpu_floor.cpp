/*
 * Compares the processor's features with a fixed required list and, when one is missing, logs the
 * reason, shows an alert and ends the process. The features are read into one byte whose bit
 * numbers are the codes that the name tables and the cursor use. On a refusal the missing codes go
 * to the log half first and to the alert second, so the log is drained before the alert is shown
 * and the process exits.
 */
#include "cpu_floor/cpu_floor.h"

#include <cpuid.h>

#include <cstdlib>
#include <filesystem>

#include "diag/diag.h"
#include "lib/log.h"
#include "lib/logger.h"
#include "platform/alert.h"
#include "platform/paths.h"
#include "rosetta/rosetta.h"

namespace zidivar_lib::cpu_floor {
namespace {

constexpr std::string_view target = "zidivar_lib::cpu_floor";

CpuFeatures detect() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  CpuFeatures f;
  // Without leaf 1 the result stays zero, so every required feature counts as missing.
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
  const bool sse42 = (c & bit_SSE4_2) != 0;
  const bool fma = (c & bit_FMA) != 0;
  const bool f16c = (c & bit_F16C) != 0;
  const bool avx_cpu = (c & bit_AVX) != 0;
  // The wide registers are usable only when the system saves them on a switch.
  bool ymm_enabled = false;
  // xgetbv faults unless the system has turned on OSXSAVE, so this bit is tested first.
  if ((c & bit_OSXSAVE) != 0) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    // Bits 1 and 2 stand for the XMM and YMM state, and both must be set: a low word of 7 passes,
    // 3 does not.
    ymm_enabled = (lo & 0x6) == 0x6;
  }
  bool avx2 = false, bmi2 = false;
  // This call overwrites a to d, which is why the leaf 1 answers were copied out above.
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
    avx2 = (b & bit_AVX2) != 0;
    bmi2 = (b & bit_BMI2) != 0;
  }
  const bool avx = avx_cpu && ymm_enabled;
  // Each weight is 1 shifted by the feature's code. With all six in the processor but the YMM
  // state not saved, only SSE4.2 and BMI2 remain, 1 + 8 = 9, and codes 1, 2, 4 and 5 are missing.
  f.present = static_cast<std::uint8_t>((sse42 ? 1 : 0) | (avx ? 2 : 0) | (avx2 && avx ? 4 : 0) | (bmi2 ? 8 : 0) |
                                        (fma && avx ? 16 : 0) | (f16c && avx ? 32 : 0));
  return f;
}

}  // namespace

std::string_view log_name(std::uint8_t code) {
  static constexpr std::array<std::string_view, 6> names = {"sse4.2", "avx", "avx2", "bmi2", "fma", "f16c"};
  return code < names.size() ? names[code] : "unknown";
}

std::string_view user_name(std::uint8_t code) {
  static constexpr std::array<std::string_view, 6> names = {"SSE4.2", "AVX", "AVX2", "BMI2", "FMA", "F16C"};
  return code < names.size() ? names[code] : "unknown";
}

const CpuFeatures& detected_features() {
  static const CpuFeatures features = detect();
  return features;
}

std::uint8_t FeatureCursor::next_missing(const CpuFeatures& features) {
  while (position_ < codes_.size()) {
    // The position moves on before the test, so the next call resumes after the code returned
    // here.
    const std::uint8_t code = codes_[position_++];
    if (!features.has(code)) return code;
  }
  return none_missing;
}

std::uint8_t cpu_missing_feature(FeatureCursor& cursor, const CpuFeatures& features) {
  return cursor.next_missing(features);
}

std::vector<std::uint8_t> missing_features(const CpuFeatures& features) {
  std::vector<std::uint8_t> missing;
  FeatureCursor cursor(required_features);
  for (std::uint8_t code = cpu_missing_feature(cursor, features); code != none_missing;
       code = cpu_missing_feature(cursor, features)) {
    missing.push_back(code);
  }
  return missing;
}

std::string processor_refusal_text(std::span<const std::uint8_t> missing) {
  std::string names;
  for (std::uint8_t code : missing) {
    if (!names.empty()) names += ", ";
    names += user_name(code);
  }
  return "ZidiVar needs a newer processor. This computer's processor is missing features ZidiVar's speech "
         "recognition requires (" +
         names + "). ZidiVar will now close.";
}

void cpu_floor_refuse(std::span<const std::uint8_t> missing, std::uint8_t translated) {
  logging::init_logging(diag::log_intake());
  if (auto dir = platform::data_dir_from_environment()) {
    if (!platform::create_private_folders(*dir)) {
      diag::start_diagnostic_log(*dir);
    }
  }
  std::string names;
  for (std::uint8_t code : missing) {
    if (!names.empty()) names += ' ';
    names += log_name(code);
  }
  log::error(target, "processor check: this processor lacks {}, which the speech engine is compiled to use; "
                     "ZidiVar will not start",
             names);
  log::error(target, "{}", rosetta::information_text(translated));
  diag::drain_diagnostic_log();
}

void enforce_processor_floor(const CpuFeatures& features, std::uint8_t (*translated)()) {
  const std::vector<std::uint8_t> missing = missing_features(features);
  if (missing.empty()) return;
  // Asked only on a refusal; the one answer serves both the log and the choice of alert text.
  const std::uint8_t answer = translated();
  cpu_floor_refuse(missing, answer);
  platform::show_critical_alert(answer == 1 ? std::string(rosetta::critical_translated_text)
                                            : processor_refusal_text(missing));
  std::exit(refusal_exit_status);
}

}  // namespace zidivar_lib::cpu_floor
