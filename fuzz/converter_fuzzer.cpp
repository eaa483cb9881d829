// libFuzzer target for the conversion engine; the work is in
// converter_entry.cpp.
#include <cstdlib>

#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (FuzzConverter(data, size) != 0) abort();  // a broken invariant is a finding
  return 0;
}
