// libFuzzer target for MxlParser; the work is in parser_entry.cpp.
#include <cstdlib>

#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (FuzzParser(data, size) != 0) abort();  // a broken invariant is a finding
  return 0;
}
