/* A C program that converts documents with the installed vok library, each
 * document in a thread of its own, all threads at once and several rounds
 * each, so that any state shared between conversions would show.
 *
 *   convert SWITCHES SETTINGS FILE...
 *
 * SWITCHES is passed on as it is ("" for none); SETTINGS names a vok.ini to
 * pass as text, or is "" for the built-in settings. For each FILE it writes
 * FILE.out (the conversion, absent when there is none) and FILE.report (the
 * warnings, absent when there are none) and prints "FILE PROBLEMS" on standard
 * output. Every round must give the same bytes; exit status 1 when one did
 * not, or when a file could not be read or written. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vok.h>

enum { kRounds = 4 };

struct job {
  const char* name;
  const char* switches;
  const char* settings;
  size_t settings_len;
  char* input;
  size_t input_len;
  long problems;
  char* output;
  size_t output_len;
  char* report;
  int differed;
};

static char* read_all(const char* name, size_t* len) {
  FILE* file = fopen(name, "rb");
  if (file == NULL) return NULL;
  size_t size = 0, capacity = 4096;
  char* data = malloc(capacity);
  size_t n;
  while (data != NULL && (n = fread(data + size, 1, capacity - size, file)) > 0) {
    size += n;
    if (size == capacity) {
      char* bigger = realloc(data, capacity *= 2);
      if (bigger == NULL) free(data);
      data = bigger;
    }
  }
  fclose(file);
  *len = size;
  return data;
}

static int same(const char* a, size_t a_len, const char* b, size_t b_len) {
  if ((a == NULL) != (b == NULL)) return 0;
  return a == NULL || (a_len == b_len && memcmp(a, b, a_len) == 0);
}

static void* convert_rounds(void* arg) {
  struct job* job = arg;
  for (int round = 0; round < kRounds; ++round) {
    char* output = NULL;
    size_t output_len = 0;
    char* report = NULL;
    long problems = vok_convert(job->input, job->input_len, job->switches, job->settings,
                                job->settings_len, &output, &output_len, &report);
    if (round == 0) {
      job->problems = problems;
      job->output = output;
      job->output_len = output_len;
      job->report = report;
      continue;
    }
    if (problems != job->problems || !same(output, output_len, job->output, job->output_len) ||
        !same(report, report ? strlen(report) : 0, job->report,
              job->report ? strlen(job->report) : 0))
      job->differed = 1;
    vok_free(output);
    vok_free(report);
  }
  return NULL;
}

static int write_file(const char* name, const char* suffix, const char* data, size_t len) {
  char path[4096];
  if (snprintf(path, sizeof path, "%s%s", name, suffix) >= (int)sizeof path) return 0;
  FILE* file = fopen(path, "wb");
  if (file == NULL) return 0;
  int ok = fwrite(data, 1, len, file) == len;
  return fclose(file) == 0 && ok;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: convert SWITCHES SETTINGS FILE...\n");
    return 2;
  }
  size_t settings_len = 0;
  char* settings = argv[2][0] ? read_all(argv[2], &settings_len) : NULL;
  int count = argc - 3, status = 0;
  struct job* jobs = calloc((size_t)count, sizeof *jobs);
  pthread_t* threads = calloc((size_t)count, sizeof *threads);
  if (jobs == NULL || threads == NULL || (argv[2][0] && settings == NULL)) return 1;
  for (int i = 0; i < count; ++i) {
    jobs[i].name = argv[i + 3];
    jobs[i].switches = argv[1][0] ? argv[1] : NULL;
    jobs[i].settings = settings;
    jobs[i].settings_len = settings_len;
    jobs[i].input = read_all(jobs[i].name, &jobs[i].input_len);
    if (jobs[i].input == NULL) return 1;
  }
  for (int i = 0; i < count; ++i) pthread_create(&threads[i], NULL, convert_rounds, &jobs[i]);
  for (int i = 0; i < count; ++i) pthread_join(threads[i], NULL);
  for (int i = 0; i < count; ++i) {
    struct job* job = &jobs[i];
    printf("%s %ld\n", job->name, job->problems);
    if (job->differed) {
      fprintf(stderr, "%s: a later round gave other bytes\n", job->name);
      status = 1;
    }
    if ((job->output && !write_file(job->name, ".out", job->output, job->output_len)) ||
        (job->report && !write_file(job->name, ".report", job->report, strlen(job->report))))
      status = 1;
    vok_free(job->output);
    vok_free(job->report);
    free(job->input);
  }
  vok_free(NULL);
  free(settings);
  free(jobs);
  free(threads);
  return status;
}
