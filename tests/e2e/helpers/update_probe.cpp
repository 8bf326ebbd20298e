// The program inside a test release: it reports the version it was packed as
// and the folder the update said it replaced, then ends.
#include <cstdlib>
#include <fstream>

int main() {
  const char* out = std::getenv("ZIDIVAR_TEST_PROBE_OUT");
  if (out == nullptr) return 2;
  const char* previous = std::getenv("ZIDIVAR_PREVIOUS_INSTALL");
  std::ofstream(out) << "version " << ZIDIVAR_PROBE_VERSION << "\nprevious " << (previous ? previous : "") << "\n";
  return 0;
}
