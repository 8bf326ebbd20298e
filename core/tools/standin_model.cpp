// Writes a stand-in for the built-in English speech model: a whisper.cpp model
// file with the same header, tensor names and shapes as "ggml-base.en", but
// with deterministic pseudo-random weights and a made-up vocabulary. It loads
// and decodes like the real model, so every path but the words themselves can
// be built and tested without downloading anything; what it "hears" is noise.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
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

  enum class Fill { random, ones, zeros };

  // One tensor record: dims, name length, type, extents, name, data.
  void tensor(const std::string& name, std::vector<int32_t> ne, int32_t type, Fill fill, Rng& rng,
              float scale = 0.02f) {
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
      float v = fill == Fill::ones ? 1.0f : fill == Fill::zeros ? 0.0f : rng.uniform(scale);
      if (type == type_f16) {
        uint16_t h = to_half(v);
        buf.insert(buf.end(), reinterpret_cast<char*>(&h), reinterpret_cast<char*>(&h) + 2);
      } else {
        buf.insert(buf.end(), reinterpret_cast<char*>(&v), reinterpret_cast<char*>(&v) + 4);
      }
    }
    out_.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  }

 private:
  std::ofstream out_;
};

void attention(Writer& w, Rng& rng, const std::string& prefix) {
  using F = Writer::Fill;
  w.tensor(prefix + ".query.weight", {n_state, n_state}, type_f16, F::random, rng);
  w.tensor(prefix + ".query.bias", {n_state}, type_f32, F::zeros, rng);
  w.tensor(prefix + ".key.weight", {n_state, n_state}, type_f16, F::random, rng);
  w.tensor(prefix + ".value.weight", {n_state, n_state}, type_f16, F::random, rng);
  w.tensor(prefix + ".value.bias", {n_state}, type_f32, F::zeros, rng);
  w.tensor(prefix + ".out.weight", {n_state, n_state}, type_f16, F::random, rng);
  w.tensor(prefix + ".out.bias", {n_state}, type_f32, F::zeros, rng);
}

void block(Writer& w, Rng& rng, const std::string& prefix, bool cross) {
  using F = Writer::Fill;
  w.tensor(prefix + ".attn_ln.weight", {n_state}, type_f32, F::ones, rng);
  w.tensor(prefix + ".attn_ln.bias", {n_state}, type_f32, F::zeros, rng);
  attention(w, rng, prefix + ".attn");
  if (cross) {
    w.tensor(prefix + ".cross_attn_ln.weight", {n_state}, type_f32, F::ones, rng);
    w.tensor(prefix + ".cross_attn_ln.bias", {n_state}, type_f32, F::zeros, rng);
    attention(w, rng, prefix + ".cross_attn");
  }
  w.tensor(prefix + ".mlp_ln.weight", {n_state}, type_f32, F::ones, rng);
  w.tensor(prefix + ".mlp_ln.bias", {n_state}, type_f32, F::zeros, rng);
  w.tensor(prefix + ".mlp.0.weight", {n_state, 4 * n_state}, type_f16, F::random, rng);
  w.tensor(prefix + ".mlp.0.bias", {4 * n_state}, type_f32, F::zeros, rng);
  w.tensor(prefix + ".mlp.2.weight", {4 * n_state, n_state}, type_f16, F::random, rng);
  w.tensor(prefix + ".mlp.2.bias", {n_state}, type_f32, F::zeros, rng);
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
  Rng rng;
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

    using F = Writer::Fill;
    w.tensor("encoder.positional_embedding", {n_state, n_audio_ctx}, type_f32, F::random, rng, 0.5f);
    w.tensor("encoder.conv1.weight", {3, n_mels, n_state}, type_f16, F::random, rng, 0.1f);
    w.tensor("encoder.conv1.bias", {1, n_state}, type_f32, F::zeros, rng);
    w.tensor("encoder.conv2.weight", {3, n_state, n_state}, type_f16, F::random, rng, 0.05f);
    w.tensor("encoder.conv2.bias", {1, n_state}, type_f32, F::zeros, rng);
    for (int32_t l = 0; l < n_layer; ++l) block(w, rng, "encoder.blocks." + std::to_string(l), false);
    w.tensor("encoder.ln_post.weight", {n_state}, type_f32, F::ones, rng);
    w.tensor("encoder.ln_post.bias", {n_state}, type_f32, F::zeros, rng);

    w.tensor("decoder.positional_embedding", {n_state, n_text_ctx}, type_f32, F::random, rng, 0.5f);
    w.tensor("decoder.token_embedding.weight", {n_state, n_vocab}, type_f16, F::random, rng, 0.5f);
    for (int32_t l = 0; l < n_layer; ++l) block(w, rng, "decoder.blocks." + std::to_string(l), true);
    w.tensor("decoder.ln.weight", {n_state}, type_f32, F::ones, rng);
    w.tensor("decoder.ln.bias", {n_state}, type_f32, F::zeros, rng);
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
