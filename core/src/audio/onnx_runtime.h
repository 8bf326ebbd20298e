#pragma once
// The few ONNX Runtime calls the voice-activity detector makes, declared here
// because no registry package ships the runtime's C header. The runtime hands
// out one table of function pointers whose order only ever grows at its end;
// each call below is taken from its fixed place in that table. The library is
// loaded at run time from the live-caption package, which carries it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace zidivar_lib::audio::ort {

struct OrtEnv;
struct OrtStatus;  // null means success
struct OrtSession;
struct OrtSessionOptions;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtRunOptions;
struct OrtAllocator;

enum LoggingLevel : int { logging_verbose = 0, logging_info = 1, logging_warning = 2, logging_error = 3 };
enum ElementType : int { element_float = 1, element_int64 = 7 };
enum AllocatorType : int { device_allocator = 0, arena_allocator = 1 };
enum MemType : int { mem_type_default = 0 };

// The table version asked for: every call used here was in the table by then.
inline constexpr std::uint32_t requested_api_version = 16;

struct Api {
  const char* (*GetErrorMessage)(const OrtStatus*);
  OrtStatus* (*CreateEnv)(LoggingLevel, const char* log_id, OrtEnv** out);
  OrtStatus* (*CreateSessionFromArray)(const OrtEnv*, const void* model, std::size_t length, const OrtSessionOptions*,
                                       OrtSession** out);
  OrtStatus* (*Run)(OrtSession*, const OrtRunOptions*, const char* const* input_names, const OrtValue* const* inputs,
                    std::size_t input_count, const char* const* output_names, std::size_t output_count,
                    OrtValue** outputs);
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions*, int);
  OrtStatus* (*SetInterOpNumThreads)(OrtSessionOptions*, int);
  OrtStatus* (*SessionGetInputCount)(const OrtSession*, std::size_t* out);
  OrtStatus* (*SessionGetOutputCount)(const OrtSession*, std::size_t* out);
  OrtStatus* (*SessionGetInputName)(const OrtSession*, std::size_t index, OrtAllocator*, char** out);
  OrtStatus* (*SessionGetOutputName)(const OrtSession*, std::size_t index, OrtAllocator*, char** out);
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void* data, std::size_t bytes,
                                               const std::int64_t* shape, std::size_t shape_length, ElementType,
                                               OrtValue** out);
  OrtStatus* (*GetTensorMutableData)(OrtValue*, void** out);
  OrtStatus* (*CreateCpuMemoryInfo)(AllocatorType, MemType, OrtMemoryInfo** out);
  OrtStatus* (*AllocatorFree)(OrtAllocator*, void*);
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);
  void (*ReleaseEnv)(OrtEnv*);
  void (*ReleaseStatus)(OrtStatus*);
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);
  void (*ReleaseSession)(OrtSession*);
  void (*ReleaseValue)(OrtValue*);
  void (*ReleaseSessionOptions)(OrtSessionOptions*);

  std::string version;  // the library's own, such as "1.23.2"
};

// Loads the library once per process (later calls answer the first result).
std::expected<const Api*, std::string> load_api(const std::filesystem::path& library);

// The runtime's message for a failed call; the status is released.
std::string take_error(const Api& api, OrtStatus* status);

}  // namespace zidivar_lib::audio::ort
