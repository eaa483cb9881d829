// A C++ program that converts one file with the installed vok library:
//   convert_cpp FILE [SWITCHES]
// writes the conversion on standard output and the warnings on standard
// error; exit status 0 for a clean document, 1 with problems, 2 for unusable
// switches or an unreadable file.
#include <vok.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return 2;
  std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  vok::Switches switches;
  std::string error;
  if (!vok::Switches::Parse(argc == 3 ? argv[2] : "", switches, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  vok::Result result = vok::Convert(input, switches);
  std::fwrite(result.report.data(), 1, result.report.size(), stderr);
  if (result.converted) std::fwrite(result.output.data(), 1, result.output.size(), stdout);
  return result.problems == 0 ? 0 : 1;
}
