/* A caller of the C interface written in C (c_caller.c). */
#ifndef VOK_TESTS_ENGINE_C_CALLER_H
#define VOK_TESTS_ENGINE_C_CALLER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

long ConvertFromC(const char* input, size_t input_len, const char* switches,
                  const char* settings_ini, size_t settings_len, char** output,
                  size_t* output_len, char** report);
void FreeFromC(void* p);

#ifdef __cplusplus
}
#endif

#endif
