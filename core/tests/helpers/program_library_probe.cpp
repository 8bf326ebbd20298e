// A program library in miniature: the entry the executable looks up, and a
// mark of the early start it was handed.
namespace zidivar_lib {
struct EarlyStart;
}

extern "C" __attribute__((visibility("default"))) int zidivar_program_entry(zidivar_lib::EarlyStart* early) {
  return early == nullptr ? 42 : 43;
}
