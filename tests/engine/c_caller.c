/* Compiled as C: vok.h must be a C header. The tests call the library
 * through this function, so that a C caller's view of it is what runs. */
#include "c_caller.h"

#include "vok.h"

long ConvertFromC(const char* input, size_t input_len, const char* switches,
                  const char* settings_ini, size_t settings_len, char** output,
                  size_t* output_len, char** report) {
  return vok_convert(input, input_len, switches, settings_ini, settings_len, output, output_len,
                     report);
}

void FreeFromC(void* p) {
  vok_free(p);
}
