// The run over the files of a command line: converts them on worker
// processes (or, for a single file, in this process), makes their
// replacements durable a batch at a time, shows the progress line, and
// settles each file's result in the order the files were named.
#ifndef VOK_CONVERTER_FILE_RUN_H
#define VOK_CONVERTER_FILE_RUN_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "batch.h"

struct FileRunTasks {
  // Converts file i in the calling process. Replacements go into batch and
  // are not yet in place; lines for a report file go to reportCapture
  // instead when it is not null. Returns the file's outcome.
  std::function<int(std::size_t i, DurableBatch& batch, FILE* reportCapture)> convert;
  // In the process that started the run, in file order: the report lines
  // caught for file i in a worker, before its messages (as they would come
  // if it were converted here).
  std::function<void(std::size_t i, const std::string& reportLines)> report;
  // Likewise, after its messages: file i's final outcome.
  std::function<void(std::size_t i, int outcome)> settle;
  // File i's name in messages and on the progress line.
  std::function<std::string(std::size_t i)> name;
  // The outcome of a file whose replacement failed after its conversion.
  int failedOutcome = 0;
};

struct FileRunOptions {
  unsigned workers = 1;
  bool progress = false;
  // Each file's replacement is put in place before the next file is
  // converted (when files of the run may write the same file).
  bool commitEachFile = false;  // a progress line on standard error if it is a terminal
};

void RunFiles(std::size_t count, const FileRunOptions& options, const FileRunTasks& tasks);

#endif  // VOK_CONVERTER_FILE_RUN_H
