// Writes saved recordings through the program's own recordings writer, so a
// test's store holds exactly the files a dictation leaves: one clip per id
// read from standard input, each of the sample count given as the argument,
// into the data folder that XDG_DATA_HOME names. A test needs ids of its own
// choosing (their dates are what the age rules read), which is why the ids
// come from outside rather than from the clock.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "lib/events.h"
#include "lib/state_registry.h"
#include "recordings/clip_id.h"
#include "recordings/state.h"
#include "recordings/writer.h"

namespace rec = zidivar_lib::recordings;

int main(int argc, char** argv) {
  std::size_t samples = 0;
  if (argc != 2 || std::from_chars(argv[1], argv[1] + std::string_view(argv[1]).size(), samples).ec != std::errc()) {
    std::fprintf(stderr, "usage: clip_maker <samples per clip> < ids\n");
    return 2;
  }
  // No window hears the saved-clip event here.
  zidivar_lib::events::set_emitter([](std::string_view, const nlohmann::ordered_json&) -> std::expected<void, std::string> { return {}; });
  zidivar_lib::StateRegistry state;
  rec::Recordings& recordings = state.manage<rec::Recordings>();
  zidivar_lib::Worker writer = rec::make_recordings_writer(state);
  writer.started();
  std::thread thread(writer.body);

  // A gentle tone rather than silence, so a clip is audibly what it claims.
  std::vector<std::int16_t> tone(samples);
  for (std::size_t i = 0; i < samples; ++i) tone[i] = static_cast<std::int16_t>(((i / 20) % 2 == 0) ? 800 : -800);

  int refused = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto id = rec::check_clip_id(line);
    if (!id) {
      std::fprintf(stderr, "clip_maker: refused id %s\n", line.c_str());
      ++refused;
      continue;
    }
    recordings.in_flight.insert(id->str());
    // The writer's queue is short and never waits; a test's hundreds of
    // clips wait here for room instead.
    for (;;) {
      auto queue = recordings.queue.get();
      const auto sent = queue->try_send(rec::ClipMessage{*id, tone});
      if (sent == rec::WriterQueue::Send::sent) break;
      if (sent == rec::WriterQueue::Send::gone) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  recordings.queue.get()->close_senders();
  thread.join();
  const bool all_landed = recordings.in_flight.wait_until_empty(std::chrono::steady_clock::now());
  return refused == 0 && all_landed && !rec::writer_gone() ? 0 : 1;
}
