/*
 * Checks how microphone buffers become mono float packets, what happens when the consumer lags,
 * and how a stream is opened or fails to open. CaptureCallback tests call the closure directly: it
 * takes a packet from a fixed pool, fills it and sends it on one channel, and the consumer returns
 * used packets on the other. StreamErrors covers how reported errors map to the status shared with
 * the consumer. OpenInputStream tests use fake microphones, whose stored callbacks let a test play
 * the part of the device.
 */
#include "audio/capture.h"

#include <gtest/gtest.h>

#include "audio/fake_microphones.h"

namespace zidivar_lib::audio {
namespace {

using zidivar_test::FakeDevice;
using zidivar_test::FakeMicrophones;

// The callback's closure with its two channels, as a stream would hold it.
struct Rig {
  // Each channel is split: the closure gets the sending end for packets and the receiving end for
  // returned ones, and the rig keeps the opposite ends as the consumer.
  explicit Rig(std::uint16_t channels, std::uint32_t packet_frames = 8192) {
    auto [ps, pr] = make_channel<AudioPacket>(packet_channel_size);
    auto [rs, rr] = make_channel<AudioPacket>(return_channel_size);
    packets = std::move(pr);
    returns = std::move(rs);
    closure.emplace(std::move(ps), std::move(rr), status, channels, packet_frames, make_packet_pool(packet_frames));
  }
  // Empties the channel without waiting. The packets are not given back, so they stay out of the
  // pool until a test returns them.
  std::vector<AudioPacket> take_all() {
    std::vector<AudioPacket> out;
    for (auto r = packets.try_recv(); r.status == RecvStatus::received; r = packets.try_recv())
      out.push_back(std::move(*r.value));
    return out;
  }

  std::shared_ptr<StreamStatus> status = std::make_shared<StreamStatus>();
  Receiver<AudioPacket> packets;
  Sender<AudioPacket> returns;
  // Optional because it can only be built in the constructor's body, once both channels exist.
  std::optional<CaptureClosure> closure;
};

TEST(CaptureCallback, AveragesTheChannelsAndScales16BitSamples) {
  Rig stereo(2);
  const float f32[] = {0.5f, 0.3f, -0.2f, 0.2f};
  stereo.closure->capture_callback_f32(f32);
  auto got = stereo.take_all();
  ASSERT_EQ(got.size(), 1u);
  // The sum is written as the callback would compute it, because this comparison is exact and a
  // literal 0.4f might differ in the last bit.
  EXPECT_EQ(got[0], (AudioPacket{(0.5f + 0.3f) / 2, 0.0f}));

  Rig mono(1);
  // Samples are divided by 32767, so the largest gives exactly 1.0 and -32768 gives slightly less
  // than -1.0, without clamping.
  const std::int16_t i16[] = {32767, -32768, 0, 16384};
  mono.closure->capture_callback_i16(i16);
  got = mono.take_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0], 1.0f);
  EXPECT_FLOAT_EQ(got[0][1], -32768.0f / 32767.0f);
  EXPECT_EQ(got[0][2], 0.0f);
  EXPECT_FLOAT_EQ(got[0][3], 16384.0f / 32767.0f);

  Rig three(3);
  // Three channels make one frame of the first three samples: (32767 + 32767 - 32767) / 3 is a
  // third of full scale.
  const std::int16_t frame[] = {32767, 32767, -32767, 1};  // the lone last sample is not a frame
  three.closure->capture_callback_i16(frame);
  got = three.take_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FLOAT_EQ(got[0][0], 1.0f / 3.0f);
  EXPECT_EQ(got[0].size(), 1u);
}

TEST(CaptureCallback, SplitsABufferLongerThanAPacketInCaptureOrder) {
  Rig rig(1, 8192);
  std::vector<float> buffer(10'000);
  // Each sample holds its own index, so the values at the edges of a packet show where the split
  // fell: 10,000 frames give 8,192 and then 1,808, starting at value 8192.
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i);
  rig.closure->capture_callback_f32(buffer);
  auto got = rig.take_all();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), 8192u);
  EXPECT_EQ(got[1].size(), 1808u);
  EXPECT_EQ(got[1].front(), 8192.0f);
  EXPECT_EQ(got[1].back(), 9999.0f);
  EXPECT_EQ(rig.status->dropped_frames.load(), 0u);
}

TEST(CaptureCallback, AConsumerThatFallsBehindCostsDroppedFramesNeverAWait) {
  Rig rig(1, 2048);
  const std::vector<float> buffer(100, 0.25f);
  // Fills the packet channel exactly, since nothing receives during these 64 calls.
  for (int i = 0; i < 64; ++i) rig.closure->capture_callback_f32(buffer);
  EXPECT_EQ(rig.status->dropped_frames.load(), 0u);
  // The 65th send is refused: the whole buffer counts as dropped, the packet stays in the pool.
  rig.closure->capture_callback_f32(buffer);
  EXPECT_EQ(rig.status->dropped_frames.load(), 100u);
  // The pool began with 72 packets and 64 are queued, so 8 remain only if the refused packet went
  // back to it.
  EXPECT_EQ(rig.closure->spare_packets(), 8u);

  auto got = rig.take_all();
  ASSERT_EQ(got.size(), 64u);
  // Returning the packets refills the pool through the return channel, and the receive above made
  // room to send. The next call succeeds and the dropped count stays at 100.
  for (AudioPacket& p : got) give_back(rig.returns, std::move(p));
  rig.closure->capture_callback_f32(buffer);
  EXPECT_EQ(rig.take_all().size(), 1u);
  EXPECT_EQ(rig.status->dropped_frames.load(), 100u);
}

TEST(CaptureCallback, AnEmptyPoolDropsTheRestOfTheBuffer) {
  Rig rig(1, 2048);
  // 72 packets, 64 of them queued; keep receiving without giving any back.
  const std::vector<float> buffer(2048 * 10, 0.5f);
  rig.closure->capture_callback_f32(buffer);  // ten packets
  // Receiving after each call keeps the packet channel from filling, so the pool is the only thing
  // that can run out.
  std::vector<AudioPacket> held = rig.take_all();
  for (int i = 0; i < 6; ++i) {
    rig.closure->capture_callback_f32(buffer);
    for (AudioPacket& p : rig.take_all()) held.push_back(std::move(p));
  }
  // Seven calls of ten packets each leave 72 - 70 = 2 in the pool for the next call.
  EXPECT_EQ(held.size(), 70u);
  rig.closure->capture_callback_f32(buffer);  // two packets left, eight missing
  EXPECT_EQ(rig.take_all().size(), 2u);
  // The call needs ten packets and finds two, so the other eight, 16,384 frames, count as dropped.
  EXPECT_EQ(rig.status->dropped_frames.load(), 8u * 2048u);
}

TEST(StreamErrors, OnlyALostDeviceAndRealFailuresEndTheStream) {
  using K = platform::StreamErrorKind;
  struct Case {
    K kind;
    StreamFailure failure;
    std::uint64_t overruns;
  };
  const Case cases[] = {
      {K::device_changed, StreamFailure::running, 0},   {K::realtime_denied, StreamFailure::running, 0},
      {K::overrun, StreamFailure::running, 1},          {K::device_not_available, StreamFailure::device_gone, 0},
      {K::device_busy, StreamFailure::failed, 0},       {K::host_unavailable, StreamFailure::failed, 0},
      {K::permission_denied, StreamFailure::failed, 0}, {K::stream_invalidated, StreamFailure::failed, 0},
      {K::backend_error, StreamFailure::failed, 0},     {K::other, StreamFailure::failed, 0},
  };
  for (const Case& c : cases) {
    // A fresh status for each kind keeps an overrun or failure of one row out of the next.
    StreamStatus status;
    stream_error_handler(status, c.kind);
    EXPECT_EQ(status.failure_cell(), c.failure) << static_cast<int>(c.kind);
    EXPECT_EQ(status.overruns.load(), c.overruns) << static_cast<int>(c.kind);
  }
  StreamStatus status;
  // The later, more general report replaces device_gone, so the cell holds the latest failure and
  // not the first.
  stream_error_handler(status, K::device_not_available);
  stream_error_handler(status, K::backend_error);
  EXPECT_EQ(status.failure_cell(), StreamFailure::failed);  // the last report wins
}

TEST(OpenInputStream, OpensTheChosenDeviceInItsOwnFormatAndCarriesTheFallback) {
  FakeMicrophones m;
  FakeDevice usb{"USB Mic", "usb", zidivar_test::f32_format(44100, 2), {64, 512}};
  FakeDevice builtin{"Built-in", "builtin", {}, {64, 16384}};
  builtin.format.sample_rate = 16000;
  builtin.format.channels = 1;
  builtin.format.is_signed_integer = true;
  builtin.format.bits_per_channel = 16;
  m.devices = {usb, builtin};
  // The default is deliberately not the device asked for, so opening "usb" shows that the name was
  // matched.
  m.default_uid = "builtin";

  auto input = open_input_stream(m, "USB Mic");
  ASSERT_TRUE(input) << input.error();
  EXPECT_TRUE(m.started);
  EXPECT_EQ(m.built->device_uid, "usb");
  EXPECT_EQ(m.built->type, platform::SampleType::f32);
  EXPECT_EQ(m.built->channels, 2);
  EXPECT_EQ(input->sample_rate, 44100u);
  EXPECT_FALSE(input->fallback);

  // The stream's callback feeds the consumer's channel; releasing the stream disconnects it.
  const float frames[] = {0.2f, 0.4f};
  // Calls the stored callback as the device would. One stereo frame of 0.2 and 0.4 arrives as a
  // single sample of 0.3.
  m.callbacks.on_f32(frames);
  auto packet = input->packets.try_recv();
  ASSERT_EQ(packet.status, RecvStatus::received);
  EXPECT_FLOAT_EQ((*packet.value)[0], 0.3f);
  m.callbacks.on_error(platform::StreamErrorKind::device_not_available);
  EXPECT_EQ(input->status->failure_cell(), StreamFailure::device_gone);
  // The stream owns the sending end of the packet channel, so releasing it is how the consumer
  // learns that no more audio will come.
  input->stream.reset();
  EXPECT_EQ(input->packets.try_recv().status, RecvStatus::disconnected);

  // No device has this name, so the default is opened in its own 16-bit format, and the fallback
  // names both the wanted and the used microphone.
  auto fallback = open_input_stream(m, "Headset");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(m.built->type, platform::SampleType::i16);
  EXPECT_EQ(fallback->fallback, (MicFallback{"Headset", "Built-in"}));
}

TEST(OpenInputStream, FailuresComeBackAsTheirText) {
  FakeMicrophones m;
  m.devices = {{"Mic", "mic"}};
  m.default_uid = "mic";
  // No supported sample type has 64 bits, so opening stops at the format.
  m.devices[0].format.bits_per_channel = 64;
  EXPECT_EQ(open_input_stream(m, std::nullopt).error(),
            "Sample format is not supported; supported formats are F32 and I16");

  m.devices[0].format = zidivar_test::f32_format();
  m.build_error = "the device is busy";
  EXPECT_EQ(open_input_stream(m, std::nullopt).error(), "the device is busy");

  // Each error is cleared before the next is set, so the text returned can come from one stage
  // only.
  m.build_error.reset();
  m.start_error = "cannot start";
  EXPECT_EQ(open_input_stream(m, std::nullopt).error(), "cannot start");
  EXPECT_FALSE(m.callbacks.on_f32);  // the stream that failed to start was released

  // start_error is still set, yet the missing default is what gets reported, because the device is
  // looked up before a stream is started.
  m.default_uid.reset();
  EXPECT_EQ(open_input_stream(m, std::nullopt).error(), "no default input device");
}

}  // namespace
}  // namespace zidivar_lib::audio
