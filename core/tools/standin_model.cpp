// Writes a stand-in for the built-in English speech model: a whisper.cpp model
// file with the same header, tensor names and shapes as "ggml-base.en", and a
// made-up vocabulary. It loads and costs what the real model costs per step,
// and its weights are set so that it decodes like speech without knowing any:
//
//  - the encoder marks each audio frame with spectral contrast (speech) apart
//    from the flat frames of silence and of the padding after the clip;
//  - the decoder's cross-attention averages those marks, so it learns how much
//    of the 30 s window holds sound;
//  - the decoder's position embedding spells a fixed text, one distinct word a
//    position, and raises the end-of-text token once the position passes a
//    few words per second of sound.
//
// So a clip decodes to the opening words of that text, about three a second,
// and then stops, as a real model does; every other weight is zero, which
// leaves the work of each layer as it is.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// The base English model's shape.
constexpr int32_t n_vocab = 51864;
constexpr int32_t n_audio_ctx = 1500;
constexpr int32_t n_state = 512;
constexpr int32_t n_head = 8;
constexpr int32_t n_layer = 6;
constexpr int32_t n_text_ctx = 448;
constexpr int32_t n_mels = 80;
constexpr int32_t ftype_f16 = 1;
constexpr int32_t n_fft_bins = 201;
// Ordinary tokens in the file; the loader adds the special ones after them.
constexpr int32_t n_file_tokens = 50256;

constexpr int32_t type_f32 = 0;
constexpr int32_t type_f16 = 1;

struct Rng {
  uint64_t s = 0x5A1D17A5EEDULL;
  uint64_t next() {
    // splitmix64: fast, and the same stream on every machine.
    uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [-scale, scale).
  float uniform(float scale) {
    return scale * (static_cast<float>(next() >> 40) / static_cast<float>(1 << 23) - 1.0f);
  }
};

uint16_t to_half(float f) {
  uint32_t x;
  std::memcpy(&x, &f, sizeof x);
  const uint32_t sign = (x >> 16) & 0x8000u;
  const int32_t exp = static_cast<int32_t>((x >> 23) & 0xFF) - 127 + 15;
  uint32_t mant = x & 0x7FFFFFu;
  if (exp <= 0) return static_cast<uint16_t>(sign);  // tiny values flush to zero
  if (exp >= 31) return static_cast<uint16_t>(sign | 0x7BFFu);
  mant += 0x1000u;  // round to nearest
  if (mant & 0x800000u) {
    mant = 0;
    if (exp + 1 >= 31) return static_cast<uint16_t>(sign | 0x7BFFu);
    return static_cast<uint16_t>(sign | ((exp + 1) << 10));
  }
  return static_cast<uint16_t>(sign | (exp << 10) | (mant >> 13));
}

class Writer {
 public:
  explicit Writer(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {}
  bool ok() const { return static_cast<bool>(out_); }
  void i32(int32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  void u32(uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  void f32(float v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  void bytes(const std::string& s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }

  // One tensor record: dims, name length, type, extents, name, data. `value`
  // gets the element's offset (ne[0] varies fastest), or none fills zeros.
  void tensor(const std::string& name, std::vector<int32_t> ne, int32_t type,
              const std::function<float(int64_t)>& value = {}) {
    i32(static_cast<int32_t>(ne.size()));
    i32(static_cast<int32_t>(name.size()));
    i32(type);
    int64_t count = 1;
    for (int32_t e : ne) {
      i32(e);
      count *= e;
    }
    bytes(name);
    std::vector<char> buf;
    buf.reserve(static_cast<size_t>(count) * (type == type_f16 ? 2 : 4));
    for (int64_t i = 0; i < count; ++i) {
      const float v = value ? value(i) : 0.0f;
      if (type == type_f16) {
        uint16_t h = to_half(v);
        buf.insert(buf.end(), reinterpret_cast<char*>(&h), reinterpret_cast<char*>(&h) + 2);
      } else {
        buf.insert(buf.end(), reinterpret_cast<const char*>(&v), reinterpret_cast<const char*>(&v) + 4);
      }
    }
    out_.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  }
  void ones(const std::string& name, int32_t n) {
    tensor(name, {n}, type_f32, [](int64_t) { return 1.0f; });
  }

 private:
  std::ofstream out_;
};

// ---- the speech-like design ----

// The residual stream's dimension 0 carries the end-of-text count; the
// ordinary token embeddings live in the others.
constexpr int32_t count_dim = 0;
// Encoder channel 0 rises with spectral contrast; channel 1 is a constant floor
// so that the encoder's last layer norm keeps silent frames apart from voiced ones.
constexpr int32_t voiced_channel = 0;
constexpr int32_t floor_channel = 1;
constexpr float floor_level = 0.1f;
constexpr float contrast_gain = 10.0f;
// After the layer norm a voiced frame's channel 0 is about sqrt(n - 1), a silent
// one's -1/sqrt(n - 1); the value projection maps them onto 1 and 0.
const float voiced_mark = std::sqrt(static_cast<float>(n_state - 1));
const float silent_mark = -1.0f / std::sqrt(static_cast<float>(n_state - 1));

constexpr int32_t token_eot = n_file_tokens;  // the loader's first special token
constexpr int32_t token_beg = token_eot + 107;  // the first timestamp, "<|0.00|>"
constexpr float embedding_scale = 0.5f;
constexpr float special_scale = 0.05f;
// How strongly each position names its word, against the input token's own pull.
constexpr float spelling_weight = 2.0f;
// The text's length: words per second of sound over the 30 s window.
constexpr float words_per_second = 3.0f;
constexpr float count_step = 0.1f;    // count added per position
constexpr float eot_weight = 20.0f;   // the end-of-text embedding along the count
// An ordinary embedding row's squared norm (rows are scaled to it exactly), and
// the count at which end-of-text outweighs the position's word.
constexpr float row_norm2 = 42.5f;
constexpr float eot_threshold = spelling_weight * row_norm2 / eot_weight;

// Row `t` of the token embedding, the same on every call.
std::vector<float> embedding_row(int32_t t) {
  std::vector<float> row(n_state, 0.0f);
  if (t == token_eot) {
    row[count_dim] = eot_weight;
    return row;
  }
  Rng rng{0x5A1D17A5EEDULL ^ (static_cast<uint64_t>(t) * 0x9E3779B97F4A7C15ULL)};
  const bool ordinary = t < token_eot || t == token_beg;
  const float scale = ordinary ? embedding_scale : special_scale;
  double norm2 = 0;
  for (int32_t d = 1; d < n_state; ++d) {
    row[d] = rng.uniform(scale);
    norm2 += row[d] * row[d];
  }
  if (ordinary) {
    const float k = std::sqrt(row_norm2 / static_cast<float>(norm2));
    for (float& v : row) v *= k;
  }
  return row;
}

// The token the text has at position `i`: "<|0.00|>" first, as a real model
// opens a segment, then distinct syllable words, never a repeat.
int32_t word_at(int32_t i) { return i == 0 ? token_beg : 4096 + 37 * i; }

float encoder_conv1(int64_t at) {
  // ne = {3 taps, n_mels in, n_state out}; only the centre tap is used.
  const int64_t tap = at % 3;
  const int64_t in = (at / 3) % n_mels;
  const int64_t out = at / (3 * n_mels);
  if (tap != 1) return 0.0f;
  // Channels 0 and 1: low bands against high bands, both signs.
  if (out < 2) {
    const float sign = (in < n_mels / 2) == (out == 0) ? 1.0f : -1.0f;
    return sign / (n_mels / 2);
  }
  // Then each pair of neighbouring bands, both signs. A flat frame makes all zero.
  const int64_t pair = (out - 2) / 2;
  if (pair >= n_mels - 1) return 0.0f;
  const float sign = (out - 2) % 2 == 0 ? 1.0f : -1.0f;
  if (in == pair) return sign;
  if (in == pair + 1) return -sign;
  return 0.0f;
}
constexpr int64_t contrast_channels = 2 + 2 * (n_mels - 1);

float encoder_conv2(int64_t at) {
  const int64_t tap = at % 3;
  const int64_t in = (at / 3) % n_state;
  const int64_t out = at / (3 * n_state);
  return tap == 1 && out == voiced_channel && in < contrast_channels ? contrast_gain : 0.0f;
}

void attention(Writer& w, const std::string& prefix) {
  w.tensor(prefix + ".query.weight", {n_state, n_state}, type_f16);
  w.tensor(prefix + ".query.bias", {n_state}, type_f32);
  w.tensor(prefix + ".key.weight", {n_state, n_state}, type_f16);
  w.tensor(prefix + ".value.weight", {n_state, n_state}, type_f16);
  w.tensor(prefix + ".value.bias", {n_state}, type_f32);
  w.tensor(prefix + ".out.weight", {n_state, n_state}, type_f16);
  w.tensor(prefix + ".out.bias", {n_state}, type_f32);
}

// The first decoder block's cross-attention: with zero queries it weighs every
// frame alike, so head 0's value 0 is the share of voiced frames; the output
// takes words_per_second * 30 s of count per unit of that share away.
void counting_cross_attention(Writer& w, const std::string& prefix) {
  const float per_share = count_step * words_per_second * 30.0f;
  // The count at position i: count_step * (i + 0.5 - words * share) + threshold.
  const float offset = eot_threshold - count_step * 0.5f;
  const float mark_span = voiced_mark - silent_mark;
  w.tensor(prefix + ".query.weight", {n_state, n_state}, type_f16);
  w.tensor(prefix + ".query.bias", {n_state}, type_f32);
  w.tensor(prefix + ".key.weight", {n_state, n_state}, type_f16);
  w.tensor(prefix + ".value.weight", {n_state, n_state}, type_f16,
           [=](int64_t at) { return at == 0 ? 1.0f / mark_span : 0.0f; });
  w.tensor(prefix + ".value.bias", {n_state}, type_f32,
           [=](int64_t at) { return at == 0 ? -silent_mark / mark_span : 0.0f; });
  w.tensor(prefix + ".out.weight", {n_state, n_state}, type_f16,
           [=](int64_t at) { return at == count_dim * n_state + 0 ? -per_share : 0.0f; });
  w.tensor(prefix + ".out.bias", {n_state}, type_f32,
           [=](int64_t at) { return at == count_dim ? offset : 0.0f; });
}

void block(Writer& w, const std::string& prefix, bool cross, bool counting) {
  w.ones(prefix + ".attn_ln.weight", n_state);
  w.tensor(prefix + ".attn_ln.bias", {n_state}, type_f32);
  attention(w, prefix + ".attn");
  if (cross) {
    w.ones(prefix + ".cross_attn_ln.weight", n_state);
    w.tensor(prefix + ".cross_attn_ln.bias", {n_state}, type_f32);
    if (counting) {
      counting_cross_attention(w, prefix + ".cross_attn");
    } else {
      attention(w, prefix + ".cross_attn");
    }
  }
  w.ones(prefix + ".mlp_ln.weight", n_state);
  w.tensor(prefix + ".mlp_ln.bias", {n_state}, type_f32);
  w.tensor(prefix + ".mlp.0.weight", {n_state, 4 * n_state}, type_f16);
  w.tensor(prefix + ".mlp.0.bias", {4 * n_state}, type_f32);
  w.tensor(prefix + ".mlp.2.weight", {4 * n_state, n_state}, type_f16);
  w.tensor(prefix + ".mlp.2.bias", {n_state}, type_f32);
}

std::string token_text(int32_t i) {
  // The first 256 tokens are the single bytes, so any text still tokenises.
  if (i < 256) return std::string(1, static_cast<char>(i));
  static const std::array<const char*, 16> syllables = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "vo",
                                                        "pe", "du", "ga", "zi", "ho", "ba", "fe", "ly"};
  std::string s = " ";
  for (int32_t v = i; v > 0; v /= 16) s += syllables[static_cast<size_t>(v % 16)];
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  const std::string out_path = argv[1];
  const std::string partial = out_path + ".partial";
  {
    Writer w(partial);
    if (!w.ok()) {
      std::fprintf(stderr, "standin_model: cannot write %s\n", partial.c_str());
      return 1;
    }
    w.u32(0x67676d6c);  // "ggml"
    for (int32_t v : {n_vocab, n_audio_ctx, n_state, n_head, n_layer, n_text_ctx, n_state, n_head, n_layer, n_mels,
                      ftype_f16})
      w.i32(v);

    // Triangular mel filters over the 201 FFT bins, so the front end sees a sane bank.
    w.i32(n_mels);
    w.i32(n_fft_bins);
    for (int32_t m = 0; m < n_mels; ++m) {
      const float centre = 1.0f + static_cast<float>(m) * (n_fft_bins - 2) / n_mels;
      const float width = 1.5f + static_cast<float>(m) / 16.0f;
      for (int32_t b = 0; b < n_fft_bins; ++b) w.f32(std::fmax(0.0f, 1.0f - std::fabs(b - centre) / width));
    }

    w.i32(n_file_tokens);
    for (int32_t i = 0; i < n_file_tokens; ++i) {
      const std::string t = token_text(i);
      w.u32(static_cast<uint32_t>(t.size()));
      w.bytes(t);
    }

    w.tensor("encoder.positional_embedding", {n_state, n_audio_ctx}, type_f32,
             [](int64_t at) { return at % n_state == floor_channel ? floor_level : 0.0f; });
    w.tensor("encoder.conv1.weight", {3, n_mels, n_state}, type_f16, encoder_conv1);
    w.tensor("encoder.conv1.bias", {1, n_state}, type_f32);
    w.tensor("encoder.conv2.weight", {3, n_state, n_state}, type_f16, encoder_conv2);
    w.tensor("encoder.conv2.bias", {1, n_state}, type_f32);
    for (int32_t l = 0; l < n_layer; ++l) block(w, "encoder.blocks." + std::to_string(l), false, false);
    w.ones("encoder.ln_post.weight", n_state);
    w.tensor("encoder.ln_post.bias", {n_state}, type_f32);

    // Position i spells its word and adds one step of count.
    std::vector<float> spelled(static_cast<size_t>(n_state) * n_text_ctx);
    for (int32_t i = 0; i < n_text_ctx; ++i) {
      const std::vector<float> word = embedding_row(word_at(i));
      for (int32_t d = 0; d < n_state; ++d) spelled[static_cast<size_t>(i) * n_state + d] = spelling_weight * word[d];
      spelled[static_cast<size_t>(i) * n_state + count_dim] += count_step * static_cast<float>(i);
    }
    w.tensor("decoder.positional_embedding", {n_state, n_text_ctx}, type_f32,
             [&](int64_t at) { return spelled[static_cast<size_t>(at)]; });
    std::vector<float> row;
    int32_t row_of = -1;
    w.tensor("decoder.token_embedding.weight", {n_state, n_vocab}, type_f16, [&](int64_t at) {
      const auto t = static_cast<int32_t>(at / n_state);
      if (t != row_of) {
        row = embedding_row(t);
        row_of = t;
      }
      return row[static_cast<size_t>(at % n_state)];
    });
    for (int32_t l = 0; l < n_layer; ++l) block(w, "decoder.blocks." + std::to_string(l), true, l == 0);
    w.ones("decoder.ln.weight", n_state);
    w.tensor("decoder.ln.bias", {n_state}, type_f32);
    if (!w.ok()) {
      std::fprintf(stderr, "standin_model: writing %s failed\n", partial.c_str());
      return 1;
    }
  }
  if (std::rename(partial.c_str(), out_path.c_str()) != 0) {
    std::perror("standin_model: rename");
    return 1;
  }
  return 0;
}
