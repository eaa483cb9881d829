/*
 * Writes the tool's own lines to standard error, each starting "vok:", with names passed through
 * Readable; read and write failures take their reason from strerror of the errno given.
 */
#include "notices.h"

#include <cstdio>
#include <cstring>

#include "messages.h"

const char kStdinName[] = "(standard input)";
const char kStdoutName[] = "standard output";

std::string Shown(const std::string& name) {
  return Readable(name.c_str());
}

void ReportReadFailure(const std::string& name, int err) {
  std::fprintf(stderr, "vok: cannot read %s: %s\n", Shown(name).c_str(), std::strerror(err));
}

void ReportWriteFailure(const std::string& name, int err) {
  std::fprintf(stderr, "vok: cannot write %s: %s\n", Shown(name).c_str(), std::strerror(err));
}

// 1 gives "1 problem"; 0 or 3 give "problems".
void ReportNotConverted(const std::string& name, long problems) {
  std::fprintf(stderr, "vok: %s: not converted: %ld problem%s\n", Shown(name).c_str(), problems,
               problems == 1 ? "" : "s");
}

// The whole message is escaped, since it can quote an argument as typed.
void UsageError(const std::string& message) {
  std::fprintf(stderr, "vok: %s\nTry 'vok --help' for more information.\n",
               Readable(message.c_str()).c_str());
}
