// mxdgen: writes large, realistic documents in the minimized form for the
// benchmarks. The same size and seed always give the same bytes.
//
//   mxdgen OUTPUT [SIZE_MB [SEED]]              one document (defaults: 50 MB, seed 1)
//   mxdgen --tree DIR COUNT SIZE_MB [SEED]      COUNT documents below DIR
//
// A tree holds 100 documents per directory (DIR/d000/doc00000.mxd, ...), as
// a documentation tree would, each of about SIZE_MB and its own seed.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "docgen.h"

namespace {

// Writes one document; prints the reason and returns false when it cannot.
bool WriteDocument(const std::string& path, double megabytes, uint64_t seed, uint64_t* written) {
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) {
    perror(path.c_str());
    return false;
  }
  docgen::Generator generator(out, seed);
  generator.Document(static_cast<uint64_t>(megabytes * 1e6));
  const bool failed = ferror(out) != 0;
  if (fclose(out) != 0 || failed) {
    perror(path.c_str());
    return false;
  }
  *written = generator.written();
  return true;
}

bool MakeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
  perror(path.c_str());
  return false;
}

int WriteTree(const std::string& dir, long count, double megabytes, uint64_t seed) {
  if (!MakeDirectory(dir)) return 1;
  const int perDirectory = 100;
  uint64_t total = 0;
  char name[64];
  for (long i = 0; i < count; ++i) {
    snprintf(name, sizeof name, "/d%03ld", i / perDirectory);
    const std::string sub = dir + name;
    if (i % perDirectory == 0 && !MakeDirectory(sub)) return 1;
    snprintf(name, sizeof name, "/doc%05ld.mxd", i);
    uint64_t written = 0;
    if (!WriteDocument(sub + name, megabytes, seed * 1000003 + static_cast<uint64_t>(i),
                       &written)) {
      return 1;
    }
    total += written;
  }
  printf("%s: %ld documents, %llu bytes\n", dir.c_str(), count,
         static_cast<unsigned long long>(total));
  return 0;
}

int Usage() {
  fprintf(stderr,
          "Usage: mxdgen OUTPUT [SIZE_MB [SEED]]            (defaults: 50 MB, seed 1)\n"
          "       mxdgen --tree DIR COUNT SIZE_MB [SEED]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "--tree") == 0) {
    if (argc < 5 || argc > 6) return Usage();
    const long count = atol(argv[3]);
    const double megabytes = atof(argv[4]);
    const uint64_t seed = argc > 5 ? strtoull(argv[5], nullptr, 10) : 1;
    if (count <= 0 || megabytes <= 0) {
      fprintf(stderr, "mxdgen: the count and the size must be positive numbers\n");
      return 2;
    }
    return WriteTree(argv[2], count, megabytes, seed);
  }
  // An output name that starts with a dash is taken for an option
  // (-h, --help): writing 50 MB under that name helps nobody.
  if (argc < 2 || argc > 4 || argv[1][0] == '-') return Usage();
  const double megabytes = argc > 2 ? atof(argv[2]) : 50.0;
  const uint64_t seed = argc > 3 ? strtoull(argv[3], nullptr, 10) : 1;
  if (megabytes <= 0) {
    fprintf(stderr, "mxdgen: the size must be a positive number of megabytes\n");
    return 2;
  }
  uint64_t written = 0;
  if (!WriteDocument(argv[1], megabytes, seed, &written)) return 1;
  printf("%s: %llu bytes\n", argv[1], static_cast<unsigned long long>(written));
  return 0;
}
