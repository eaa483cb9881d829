// Fuzz entry points: plain functions so that the libFuzzer targets and the
// corpus replay test run exactly the same code. Each returns 0 when the input
// went through without breaking an invariant, and non-zero (after a line on
// standard error saying what broke) otherwise; crashes, leaks and undefined
// behaviour are left to the sanitizers.
#ifndef VOK_FUZZ_FUZZ_ENTRIES_H
#define VOK_FUZZ_FUZZ_ENTRIES_H

#include <cstddef>
#include <cstdint>

// Parses the input as a document under several option sets: native events
// (checked against a shadow element stack), the Expat-style interface
// (checked against the native events), the element tree (walked, then
// released), and the default reporters of both interfaces.
int FuzzParser(const uint8_t* data, size_t size);

// Converts the input to the full-tagged and to the minimized form, and
// minimizes the full-tagged result again. No output may hold a NUL byte.
// When the input draws no warning, whatever its root, every output must
// parse without a warning and balanced, with the source's attributes and its
// comments in order, and full-tagging the minimized full-tagged form must
// give that full-tagged form back.
int FuzzConverter(const uint8_t* data, size_t size);

#endif  // VOK_FUZZ_FUZZ_ENTRIES_H
