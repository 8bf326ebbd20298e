/*
 * Finds the sherpa-onnx shared library, loads it at run time and fills the table of function
 * pointers that the captions call through. load_api runs open once and keeps its answer, and
 * default_library picks the path when the caller names none.
 */
#include "preview/sherpa_api.h"

#include <dlfcn.h>

#include <mutex>

#include <fmt/format.h>

#ifndef ZIDIVAR_SHERPA_ONNX_PATH
#define ZIDIVAR_SHERPA_ONNX_PATH "libsherpa-onnx-c-api.so"
#endif

namespace zidivar_lib::preview::sherpa {
namespace {

// Looks up one symbol and stores it as the pointer type of its field. Only the first absent name
// is recorded, and that is the one the error names.
template <class F>
bool take(void* handle, const char* name, F& into, std::string& missing) {
  into = reinterpret_cast<F>(dlsym(handle, name));
  if (!into && missing.empty()) missing = name;
  return into != nullptr;
}

std::expected<const Api*, std::string> open(const std::filesystem::path& library) {
  // Kept loaded for the rest of the run: recognisers made from it live that long.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(fmt::format("cannot load sherpa-onnx ({})", dlerror()));
  // Static, so the pointer handed out stays valid until the process ends; it is returned only once
  // every symbol was found.
  static Api api;
  std::string missing;
  take(handle, "SherpaOnnxCreateOnlineRecognizer", api.CreateOnlineRecognizer, missing);
  take(handle, "SherpaOnnxDestroyOnlineRecognizer", api.DestroyOnlineRecognizer, missing);
  take(handle, "SherpaOnnxCreateOnlineStream", api.CreateOnlineStream, missing);
  take(handle, "SherpaOnnxDestroyOnlineStream", api.DestroyOnlineStream, missing);
  take(handle, "SherpaOnnxOnlineStreamAcceptWaveform", api.OnlineStreamAcceptWaveform, missing);
  take(handle, "SherpaOnnxIsOnlineStreamReady", api.IsOnlineStreamReady, missing);
  take(handle, "SherpaOnnxDecodeOnlineStream", api.DecodeOnlineStream, missing);
  take(handle, "SherpaOnnxGetOnlineStreamResultAsJson", api.GetOnlineStreamResultAsJson, missing);
  take(handle, "SherpaOnnxDestroyOnlineStreamResultJson", api.DestroyOnlineStreamResultJson, missing);
  if (!missing.empty()) return std::unexpected(fmt::format("sherpa-onnx has no {}", missing));
  return &api;
}

}  // namespace

// For a program at /opt/app/prog this tries /opt/app/lib/libsherpa-onnx-c-api.so. The error_code
// overloads keep a failed lookup from throwing, and the build's path is used instead.
std::filesystem::path default_library() {
  std::error_code e;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", e);
  if (!e) {
    const auto beside = program.parent_path() / "lib" / "libsherpa-onnx-c-api.so";
    if (std::filesystem::is_regular_file(beside, e)) return beside;
  }
  return ZIDIVAR_SHERPA_ONNX_PATH;
}

std::expected<const Api*, std::string> load_api(const std::filesystem::path& library) {
  // The first call decides for the whole process: a later call with another path gets the first
  // result, and a failed load is not tried again. Threads arriving during the load wait in
  // call_once.
  static std::once_flag once;
  static std::expected<const Api*, std::string> loaded = std::unexpected(std::string());
  std::call_once(once, [&] { loaded = open(library); });
  return loaded;
}

}  // namespace zidivar_lib::preview::sherpa
