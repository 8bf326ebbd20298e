#pragma once
// What the C library's allocator keeps of the memory the program freed.
//
// glibc keeps freed memory for the next allocation, in a pool per thread
// that allocated, and after a large block is freed it serves blocks of that
// size from the pools instead of mapping them afresh. A dictation's threads
// each leave a megabyte or two in their pool that way (the recording, the
// audio batches, the replies to the pages), so the program's memory grows
// with every dictation although nothing of it is still in use.
namespace zidivar_lib::heap {

// Hands the freed pages of every pool back to the system. It walks every
// pool under its lock, so it belongs after large work, off the main thread:
// a model load, the end of a dictation.
void give_back_freed_memory();

}  // namespace zidivar_lib::heap
