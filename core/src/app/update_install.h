#pragma once
// The update installation's neighbours: the dictation gate, the microphone
// test, the notes window, the hand-over steps, the Linux install and the restart.

namespace zidivar_lib {

void install_update_neighbours();

}  // namespace zidivar_lib
