/*
 * Runs the live captions of one dictation, from audio batches to events for the overlay.
 * preview_engine gets the shared recogniser from the slot, which calls load_preview_recognizer
 * when it holds none, then opens a stream on it and hands both ends to run_captions. That loop
 * decodes each batch, has assemble_caption shape the result and emits it when the text changed.
 * The recogniser outlives a dictation while the slot holds it; the stream belongs to a single one.
 */
#include "preview/engine.h"

#include <chrono>

#include "lib/log.h"
#include "lib/utf8.h"
#include "platform/shell.h"
#include "preview/caption.h"
#include "preview/sherpa_api.h"
#include "preview_download/preview_model.h"
#include "settings/state.h"

namespace zidivar_lib::preview {

// Sole owner of the library's handle: copying is off so that it is destroyed once, and sharing
// goes through shared_ptr. The destructor passes the handle on without a check, so build one only
// from a handle that is not null, as open_recognizer does.
struct Recognizer {
  const sherpa::Api* api = nullptr;
  const sherpa::OnlineRecognizer* handle = nullptr;
  Recognizer(const sherpa::Api* a, const sherpa::OnlineRecognizer* h) : api(a), handle(h) {}
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;
  ~Recognizer() { api->DestroyOnlineRecognizer(handle); }
};

namespace {

namespace fs = std::filesystem;
constexpr std::string_view engine_target = "zidivar_lib::preview::engine";
constexpr std::int32_t sample_rate = 16000;

// Owns one library stream and a reference to the recogniser it was made from. The destructor body
// destroys the stream before the members go, so the recogniser is still alive at that moment.
class SherpaStream final : public CaptionDecoder {
 public:
  explicit SherpaStream(std::shared_ptr<Recognizer> r)
      : recognizer_(std::move(r)), stream_(recognizer_->api->CreateOnlineStream(recognizer_->handle)) {
    // Room for 0.4 s of audio at 16 kHz; decode reuses the buffer, and a larger batch simply grows
    // it.
    floats_.reserve(6400);
  }
  ~SherpaStream() override {
    if (stream_) recognizer_->api->DestroyOnlineStream(stream_);
  }
  SherpaStream(const SherpaStream&) = delete;
  SherpaStream& operator=(const SherpaStream&) = delete;

  std::optional<std::string> decode(const Batch& batch) override {
    // The library may have given no stream; every batch then answers none, which run_captions
    // treats as an empty caption.
    if (!stream_) return std::nullopt;
    const sherpa::Api& api = *recognizer_->api;
    floats_.clear();
    // Scales 16-bit samples to floats around -1 to 1: 32767 becomes 1.0 and 0 stays 0.
    for (std::int16_t s : batch) floats_.push_back(static_cast<float>(s) / 32767.0f);
    // Audio is handed over first, then decoded for as long as the library reports enough of it;
    // what is left over waits in the stream for the next batch.
    api.OnlineStreamAcceptWaveform(stream_, sample_rate, floats_.data(), static_cast<std::int32_t>(floats_.size()));
    while (api.IsOnlineStreamReady(recognizer_->handle, stream_)) api.DecodeOnlineStream(recognizer_->handle, stream_);
    const char* json = api.GetOnlineStreamResultAsJson(recognizer_->handle, stream_);
    if (!json) return std::nullopt;
    // Copied into a string of our own before the library's buffer is given back on the next line.
    std::string text = utf8::lossy(json);
    api.DestroyOnlineStreamResultJson(json);
    return text;
  }

 private:
  // Must stay declared before stream_, whose initialiser reads it.
  std::shared_ptr<Recognizer> recognizer_;
  const sherpa::OnlineStream* stream_;
  std::vector<float> floats_;
};

// Gives none for a path whose bytes are not UTF-8, which lets open_recognizer report it before the
// library is loaded.
std::optional<std::string> utf8_path(const fs::path& path) {
  const std::string& bytes = path.native();
  if (!utf8::valid(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

nlohmann::ordered_json to_json(const CaptionPayload& payload) {
  nlohmann::ordered_json out;
  out["sessionId"] = payload.session_id;
  out["revision"] = payload.revision;
  out["text"] = payload.text;
  return out;
}

// Answers from the manifest and the folder alone, without loading anything; a manifest that does
// not parse or an unknown models folder counts as not present.
bool preview_model_present(const transcribe::ModelHost& host) {
  const auto manifest = preview_download::parse_preview_manifest();
  if (!manifest) return false;
  const auto folder = transcribe::models_dir(host);
  return folder && preview_download::preview_model_installed(*folder / manifest->id, *manifest);
}

// Every failure ends in null, so the dictation goes on without captions. The slot then stays
// empty, and the next dictation runs this again.
std::shared_ptr<Recognizer> load_preview_recognizer(const transcribe::ModelHost& host) {
  const auto manifest = preview_download::parse_preview_manifest();
  if (!manifest) {
    log::error(engine_target, "preview: the bundled preview model entry does not parse ({})", manifest.error());
    return nullptr;
  }
  const auto models = transcribe::models_dir(host);
  if (!models) return nullptr;
  const fs::path folder = *models / manifest->id;
  if (!preview_download::preview_model_installed(folder, *manifest)) {
    if (manifest->status == preview_download::PreviewStatus::available)
      log::info(engine_target, "preview: the preview model is not installed; no captions");
    else
      log::info(engine_target, "preview: the preview model is not published yet; no captions");
    return nullptr;
  }
  const auto files = preview_download::check_preview_files(manifest->files);
  if (!files) return nullptr;
  auto recognizer = open_recognizer(folder, *files);
  if (!recognizer) {
    log::warn(engine_target, "preview: the preview model did not load ({}); no captions", recognizer.error());
    return nullptr;
  }
  return std::move(*recognizer);
}

std::expected<std::shared_ptr<Recognizer>, std::string> open_recognizer(const fs::path& folder,
                                                                        const preview_download::PreviewFiles& files) {
  const auto started = std::chrono::steady_clock::now();
  // The config below holds bare pointers into these strings, so they must stay alive and unchanged
  // until CreateOnlineRecognizer returns.
  std::array<std::string, 4> paths;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto path = utf8_path(folder / files[i].name);
    if (!path) return std::unexpected(std::string("the model path is not valid Unicode"));
    paths[i] = std::move(*path);
  }
  auto api = sherpa::load_api();
  if (!api) return std::unexpected(api.error());

  sherpa::OnlineRecognizerConfig config{};
  // The same rate that decode states for each batch; change both through the one constant.
  config.feat_config = {sample_rate, 80};
  config.model_config.transducer = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str()};
  config.model_config.tokens = paths[3].c_str();
  config.model_config.num_threads = 1;
  config.model_config.provider = "cpu";
  config.model_config.debug = 0;
  config.decoding_method = "greedy_search";
  config.ctc_fst_decoder_config.max_active = 4;
  const sherpa::OnlineRecognizer* handle = (*api)->CreateOnlineRecognizer(&config);
  if (!handle) return std::unexpected(std::string("sherpa-onnx refused the model"));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log::info(engine_target, "preview: model loaded in {} ms", ms.count());
  return std::make_shared<Recognizer>(*api, handle);
}

std::unique_ptr<CaptionDecoder> open_stream(std::shared_ptr<Recognizer> recognizer) {
  return std::make_unique<SherpaStream>(std::move(recognizer));
}

// Revisions count up by one from 1. If the batches give "", "hi", "hi" and "hi there", it emits
// "hi" as 1, "hi there" as 2 and the clearing caption as 3. The first and third batch emit
// nothing, as last starts out empty and then already equals "hi".
void run_captions(audio::Receiver<Batch>& batches, CaptionDecoder& decoder, const std::function<bool()>& still_on,
                  std::uint64_t session, const std::function<void(const CaptionPayload&)>& emit) {
  std::string last;
  std::uint64_t revision = 0;
  for (;;) {
    auto got = batches.recv();
    if (got.status != audio::RecvStatus::received) break;  // the feed ended
    // Asked after a batch arrives, so switching captions off takes effect at the next batch, which
    // is dropped undecoded.
    if (!still_on()) break;
    const auto json = decoder.decode(*got.value);
    std::string caption = assemble_caption(json ? std::optional<std::string_view>(*json) : std::nullopt);
    if (caption == last) continue;
    last = std::move(caption);
    emit({session, ++revision, last});
  }
  // Sent even when no caption went out before; it then carries revision 1.
  emit({session, revision + 1, ""});
}

void emit_live_caption(platform::App& app, const CaptionPayload& payload) {
  (void)app.emit_to(overlay_label, live_caption_event, to_json(payload));
}

// Owns the receiver, so returning at any point closes the feed's other end. A missing slot or
// model host is handled like a model that did not load.
void preview_engine(platform::App& app, audio::Receiver<Batch> batches, std::uint64_t session) {
  StateRegistry& state = app.state();
  std::shared_ptr<Recognizer> recognizer;
  auto* slot = state.try_state<PreviewRecognizerSlot>();
  auto* host = state.try_state<transcribe::ModelHostState>();
  if (slot && host) recognizer = slot->acquire([&] { return load_preview_recognizer(*host->host); });
  if (!recognizer) return;  // the feed finds itself closed at its next send
  // The local reference and the decoder's own both keep the recogniser alive if the slot is
  // emptied during the dictation.
  auto decoder = open_stream(recognizer);
  auto& on = state.state<settings::ShowLivePreview>();
  run_captions(batches, *decoder, [&on] { return on.load(); }, session,
               [&app](const CaptionPayload& p) { emit_live_caption(app, p); });
}

}  // namespace zidivar_lib::preview
