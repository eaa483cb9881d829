// mxlcheck: checks MicroXML documents with MxlParser and prints every warning
// in the form of the parser's default reporter, each detail cut and escaped
// so that a warning stays one readable line (and, on request, every event as
// the default reporters print it).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "messages.h"
#include "mxlparser.h"
#include "vok_version.h"

namespace {

const char kUsage[] =
    "Usage: mxlcheck [options] [file ...]\n"
    "Checks each MicroXML file (standard input when none is named) and prints its\n"
    "warnings on standard error, each line led by the file's name.\n"
    "\n"
    "Options:\n"
    "  --events     print every event (start tags, end tags, text, ...) as well\n"
    "  --allow-xml  accept processing instructions, DOCTYPE and CDATA; deliver comments\n"
    "  --expat      print the events through the Expat-style interface\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  no file drew a warning\n"
    "  1  at least one file drew a warning\n"
    "  2  a file could not be opened or read, or the command line is wrong\n";

// The name warnings of standard input are given.
const char kStdinName[] = "(standard input)";

// Reaches the default error reporter, so warnings can be counted and printed
// exactly as the parser prints them, after the name of the file they concern.
class Checker : public MxlParser {
 public:
  static long warnings;
  static bool fatal;
  static const char* shownName;
  // The default reporter's line, after the file's name, with the detail cut
  // and escaped so that each warning stays one readable line.
  static void CountingError(long line, char* message, char* detail, bool isFatal) {
    ++warnings;
    if (isFatal) fatal = true;
    std::fprintf(OutFile ? OutFile : stderr, "%s: Warning, on line %lu: %s%s\n",
                 Readable(shownName).c_str(), static_cast<unsigned long>(line),
                 Readable(message).c_str(), ReadableDetail(detail).c_str());
  }
};
long Checker::warnings = 0;
bool Checker::fatal = false;
const char* Checker::shownName = kStdinName;

// The encoding a file's byte-order mark names when MicroXML cannot be in
// it; null when it has none such, or cannot be opened (the parser tells
// that). Standard input is looked at without taking its bytes away.
const char* ForeignEncoding(const char* name) {
  unsigned char head[4];
  std::size_t size = 0;
  if (name != nullptr) {
    // Only a regular file can be looked at twice: a pipe or a FIFO would
    // lose the bytes to the look.
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    FILE* file = std::fopen(name, "rb");
    if (file == nullptr) return nullptr;
    size = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return ForeignByteOrderMark(head, size);
  }
  // Only a first byte that no UTF-8 text starts with leads to reading more;
  // the bytes read are pushed back in reverse order.
  int c = std::fgetc(stdin);
  if (c == EOF) return nullptr;
  head[size++] = static_cast<unsigned char>(c);
  if (c == 0xFF || c == 0xFE || c == 0x00) {
    while (size < sizeof head && (c = std::fgetc(stdin)) != EOF) {
      head[size++] = static_cast<unsigned char>(c);
    }
  }
  const char* encoding = ForeignByteOrderMark(head, size);
  while (size > 0) std::ungetc(head[--size], stdin);
  return encoding;
}

const char* Reason(int err) {
  switch (err) {
    case ENOENT:
      return "no such file or directory";
    case EACCES:
      return "permission denied";
    default:
      return std::strerror(err);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool events = false, allowXml = false, expat = false;
  std::vector<const char*> files;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!optionsDone && a[0] == '-' && a[1] != 0) {
      if (std::strcmp(a, "--events") == 0) {
        events = true;
      } else if (std::strcmp(a, "--allow-xml") == 0) {
        allowXml = true;
      } else if (std::strcmp(a, "--expat") == 0) {
        expat = true;
      } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
      } else if (std::strcmp(a, "--version") == 0) {
        std::printf("mxlcheck %s\n", VOK_VERSION);
        return 0;
      } else if (std::strcmp(a, "--") == 0) {
        optionsDone = true;
      } else {
        std::fprintf(stderr, "mxlcheck: unknown option %s\n%s", a, kUsage);
        return 2;
      }
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) files.push_back(nullptr);

  // Reports are written character by character: buffer them.
  static char errbuf[1 << 16];
  std::setvbuf(stderr, errbuf, _IOFBF, sizeof errbuf);

  int status = 0;
  for (const char* file : files) {
    const char* name = file && std::strcmp(file, "-") == 0 ? nullptr : file;
    Checker::warnings = 0;
    Checker::fatal = false;
    Checker::shownName = name ? name : kStdinName;
    if (const char* encoding = ForeignEncoding(name)) {
      // One warning instead of one for nearly every byte.
      std::string message = ForeignEncodingMessage(encoding);
      Checker::CountingError(1, &message[0], nullptr, false);
      if (status == 0) status = 1;
      continue;
    }
    Checker parser;
    parser.SetOptions(events || expat, false, allowXml);
    parser.SetCallbacks(nullptr, Checker::CountingError, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr);
    if (expat)
      parser.SetExpatCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    errno = 0;
    parser.ParseFile(name, nullptr);
    int err = errno;
    if (parser.InputFailed()) {
      if (!Checker::fatal)  // could not be opened: the parser said nothing
        std::fprintf(stderr, "mxlcheck: cannot open %s: %s\n", name, Reason(err));
      status = 2;
    } else if (Checker::warnings > 0 && status == 0) {
      status = 1;
    }
  }
  std::fflush(stderr);
  return status;
}
