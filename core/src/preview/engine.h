#pragma once
// The live-caption worker "zidivar-preview": one per dictation, fed with the
// dictation's 16 kHz audio in batches, decoding with the streaming recogniser
// and sending the caption to the overlay as it changes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/channel.h"
#include "lib/state_registry.h"
#include "preview/slot.h"
#include "preview_download/preview_model.h"
#include "transcribe/transcriber.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::preview {

inline constexpr std::string_view live_caption_event = "zidivar://live-caption";
inline constexpr std::string_view overlay_label = "overlay";

using Batch = std::vector<std::int16_t>;

struct CaptionPayload {
  std::uint64_t session_id = 0;
  std::uint64_t revision = 0;
  std::string text;
  bool operator==(const CaptionPayload&) const = default;
};
nlohmann::ordered_json to_json(const CaptionPayload& payload);

// The loaded recogniser; the last reference to go destroys it.
std::shared_ptr<Recognizer> load_preview_recognizer(const transcribe::ModelHost& host);

// The recogniser on the four files (encoder, decoder, joiner, tokens) in
// `folder`, or why it did not load.
std::expected<std::shared_ptr<Recognizer>, std::string> open_recognizer(
    const std::filesystem::path& folder, const preview_download::PreviewFiles& files);

// Whether the built-in manifest's model is in place in the models folder.
bool preview_model_present(const transcribe::ModelHost& host);

// One dictation's stream on a recogniser: takes a batch, answers the result
// JSON after decoding what is ready (none when the library gives none).
class CaptionDecoder {
 public:
  virtual ~CaptionDecoder() = default;
  virtual std::optional<std::string> decode(const Batch& batch) = 0;
};
std::unique_ptr<CaptionDecoder> open_stream(std::shared_ptr<Recognizer> recognizer);

// The worker's loop: a caption for every batch that changes it, then the
// clearing caption once the feed ends or the switch is found off.
void run_captions(audio::Receiver<Batch>& batches, CaptionDecoder& decoder, const std::function<bool()>& still_on,
                  std::uint64_t session, const std::function<void(const CaptionPayload&)>& emit);

// Sent to the overlay window only; a failed emit is ignored.
void emit_live_caption(platform::App& app, const CaptionPayload& payload);

// The body of "zidivar-preview".
void preview_engine(platform::App& app, audio::Receiver<Batch> batches, std::uint64_t session);

}  // namespace zidivar_lib::preview
