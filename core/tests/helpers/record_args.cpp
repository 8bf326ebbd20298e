// Writes the number of its arguments and the first one, NUL-separated, into
// "args" inside the folder its first argument names.
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ofstream out(std::string(argv[1]) + "/args.tmp-write", std::ios::binary);
  out << (argc - 1) << '\0' << argv[1];
  out.close();
  // Renamed into place so a reader never sees half of it.
  return std::rename((std::string(argv[1]) + "/args.tmp-write").c_str(), (std::string(argv[1]) + "/args").c_str());
}
