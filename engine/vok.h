/* The vok conversion as a C library: a document held in memory converted to
 * its full-tagged or minimized form, byte for byte as the vok tool converts
 * standard input. Conversions share nothing, so several threads may call
 * vok_convert at once. */
#ifndef VOK_VOK_H
#define VOK_VOK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Converts input_len bytes at input (null is taken as an empty document
 * when input_len is 0).
 *
 * switches: null, or the switches of the command line as one string, such
 * as "-m -nw -sl" or "-f --force": the mode (-f or -m), -p, -b, -w, -sa,
 * -sl, -sp, -st, their reversals with -n, and --force.
 * settings_ini: null for the built-in settings, or settings_len bytes of
 * the text of a vok.ini (its problems are not reported here).
 *
 * Returns the number of problems found in the document (0 for a clean one),
 * or -1 when the switches are unusable, input is null while input_len is
 * not 0, or there is no memory for the conversion; nothing is converted then.
 *
 * *output receives the conversion, followed by a NUL byte that *output_len
 * does not count; it is null (and *output_len 0) when the document has
 * problems and --force was not given, and on -1. *report receives the
 * warning lines exactly as vok prints them for standard input, as one
 * NUL-terminated text, or null when there are none. Each of output,
 * output_len and report may be null when the caller does not want it.
 * Release what *output and *report receive with vok_free. */
long vok_convert(const char* input, size_t input_len, const char* switches,
                 const char* settings_ini, size_t settings_len, char** output,
                 size_t* output_len, char** report);

/* Releases memory vok_convert handed out; null does nothing. */
void vok_free(void* p);

#ifdef __cplusplus
}
#endif

#endif /* VOK_VOK_H */
