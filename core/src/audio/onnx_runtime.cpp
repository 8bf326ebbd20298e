/*
 * Opens the ONNX runtime with dlopen and turns its table of calls into an Api of typed function
 * pointers. load_api runs open once; open finds the OrtGetApiBase entry point, asks for the table
 * of requested_api_version and copies the needed slots. A step that fails comes back as text
 * instead of a pointer. Callers hand the status of a failed call to take_error.
 */
#include "audio/onnx_runtime.h"

#include <dlfcn.h>

#include <mutex>

#include <fmt/format.h>

namespace zidivar_lib::audio::ort {
namespace {

struct ApiBase {
  const void* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

std::expected<const Api*, std::string> open(const std::filesystem::path& library) {
  // Kept loaded for the rest of the run: sessions made from it live that long.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(fmt::format("cannot load the ONNX runtime ({})", dlerror()));
  auto get_base = reinterpret_cast<const ApiBase* (*)()>(dlsym(handle, "OrtGetApiBase"));
  if (!get_base) return std::unexpected(std::string("the ONNX runtime library has no OrtGetApiBase"));
  const ApiBase* base = get_base();
  if (!base) return std::unexpected(std::string("the ONNX runtime gave no API"));
  const void* table_start = base->GetApi(requested_api_version);
  if (!table_start)
    return std::unexpected(fmt::format("the ONNX runtime {} is older than this program needs", base->GetVersionString()));
  auto* const* table = static_cast<void* const*>(table_start);

  // Static, since callers keep the returned pointer after open ends; call_once in load_api keeps
  // two threads from filling it together.
  static Api api;
  // The places of the calls in the table.
  auto at = [table]<class F>(F& member, std::size_t index) { member = reinterpret_cast<F>(table[index]); };
  // Each slot number must match the signature declared in Api. The cast checks nothing, so a wrong
  // index would compile and then call another function.
  at(api.GetErrorMessage, 2);
  at(api.CreateEnv, 3);
  at(api.CreateSessionFromArray, 8);
  at(api.Run, 9);
  at(api.CreateSessionOptions, 10);
  at(api.SetIntraOpNumThreads, 24);
  at(api.SetInterOpNumThreads, 25);
  at(api.SessionGetInputCount, 30);
  at(api.SessionGetOutputCount, 31);
  at(api.SessionGetInputName, 36);
  at(api.SessionGetOutputName, 37);
  at(api.CreateTensorWithDataAsOrtValue, 49);
  at(api.GetTensorMutableData, 51);
  at(api.CreateCpuMemoryInfo, 69);
  at(api.AllocatorFree, 76);
  at(api.GetAllocatorWithDefaultOptions, 78);
  at(api.ReleaseEnv, 92);
  at(api.ReleaseStatus, 93);
  at(api.ReleaseMemoryInfo, 94);
  at(api.ReleaseSession, 95);
  at(api.ReleaseValue, 96);
  at(api.ReleaseSessionOptions, 100);

  api.version = base->GetVersionString();
  return &api;
}

}  // namespace

std::expected<const Api*, std::string> load_api(const std::filesystem::path& library) {
  static std::once_flag once;
  static std::expected<const Api*, std::string> loaded = std::unexpected(std::string());
  // A failure is stored too, so a later call with another path doesn't try again.
  std::call_once(once, [&] { loaded = open(library); });
  return loaded;
}

std::string take_error(const Api& api, OrtStatus* status) {
  if (!status) return {};
  // Copied first, because the message belongs to the status and goes with it.
  std::string text = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  return text;
}

}  // namespace zidivar_lib::audio::ort
