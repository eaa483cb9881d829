#include "file_conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "engine.h"
#include "files.h"
#include "messages.h"
#include "notices.h"
#include "unified_diff.h"

namespace {

// A file that is not a document at all (a binary, say) would bury the run's
// other messages under thousands of lines.
constexpr long kWarningLinesPerDocument = 100;

class FileConversion {
 public:
  explicit FileConversion(const ConversionContext& context) : c_(context) {}

  Outcome FromStandardInput();
  Outcome FromFile(const char* source);

 private:
  Outcome Convert(const std::string& input, const std::string& shown, const char* source,
                  off_t stdinOffset = -1);
  bool ForeignEncoding(const Head& head, const std::string& shown);
  OutputUse Use() const;
  ConvertResult RunEngine(const char* input, int fd, const std::string& shown, bool crlf,
                          ByteSink& out);
  bool WrittenWhole(const OutputChain& chain, const Destination& dest, const std::string& shown);
  Outcome Judge(const OutputChain& chain, bool differs, int in, off_t base,
                const std::string& shown);
  Outcome Deliver(OutputChain& chain, const Destination& dest, const struct stat& inStatus,
                  const std::string& shown);

  const ConversionContext& c_;
};

Outcome FileConversion::FromStandardInput() {
  // Standard input that is a file is read where it stands: its bytes can be
  // looked at again without moving its offset.
  struct stat in;
  off_t offset = -1;
  if (fstat(STDIN_FILENO, &in) == 0 && S_ISREG(in.st_mode)) {
    offset = lseek(STDIN_FILENO, 0, SEEK_CUR);
  }
  if (offset >= 0) return Convert(std::string(), kStdinName, nullptr, offset);
  // Anything else (a pipe, a terminal) is read whole into a temporary file
  // first, so that it can be compared with its conversion and its line ends
  // looked at.
  const char* copyName = "a temporary copy of standard input";
  TempFile copy;
  if (!copy.CreateInTempDir()) {
    ReportWriteFailure(copyName, errno);
    return Outcome::kFailed;
  }
  std::vector<char> chunk(1 << 16);
  for (;;) {
    ssize_t n = read(STDIN_FILENO, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ReportReadFailure(kStdinName, errno);
      return Outcome::kFailed;
    }
    if (n == 0) break;
    copy.Sink().Write(chunk.data(), static_cast<size_t>(n));
  }
  if (copy.Sink().Error() != 0) {
    ReportWriteFailure(copyName, copy.Sink().Error());
    return Outcome::kFailed;
  }
  return Convert(copy.Path(), kStdinName, nullptr);
}

Outcome FileConversion::FromFile(const char* source) {
  // The source must be a readable file before any output is made for it.
  struct stat src;
  if (stat(source, &src) != 0) {
    ReportReadFailure(source, errno);
    return Outcome::kFailed;
  }
  if (S_ISDIR(src.st_mode)) {
    ReportReadFailure(source, EISDIR);
    return Outcome::kFailed;
  }
  return Convert(source, source, source);
}

// Converts input (the source file, or the copy of standard input; empty for
// standard input itself, a file read from stdinOffset on) whose name in
// messages is shown; source is null for standard input.
Outcome FileConversion::Convert(const std::string& input, const std::string& shown,
                                const char* source, off_t stdinOffset) {
  const bool fromStdin = input.empty();
  OwnedFd in(fromStdin ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.Get() < 0) {
    ReportReadFailure(shown, errno);
    return Outcome::kFailed;
  }
  const off_t base = fromStdin ? stdinOffset : 0;
  struct stat inStatus;
  fstat(in.Get(), &inStatus);
  // A device or a FIFO can be read and converted elsewhere, not replaced.
  if (source != nullptr && !S_ISREG(inStatus.st_mode) && c_.output == nullptr && !c_.run->check) {
    std::fprintf(stderr, "vok: cannot replace %s: not a regular file\n", Shown(shown).c_str());
    return Outcome::kFailed;
  }
  Head head;
  ReadHead(in.Get(), base, S_ISREG(inStatus.st_mode), head);
  const bool crlf = S_ISREG(inStatus.st_mode) && FirstLineEndsInCrLf(in.Get(), base, head);
  if (ForeignEncoding(head, shown)) return Outcome::kNotConverted;

  Destination dest;
  if (!c_.run->check &&
      !ChooseDestination(source, shown, c_.output, c_.outputMakesDirectory, dest)) {
    return Outcome::kFailed;
  }
  OutputChain chain;
  if (!chain.Open(Use(), dest, in.Get(), base, crlf)) {
    ReportWriteFailure(dest.shown, chain.TempError());
    return Outcome::kFailed;
  }
  // A regular file is read through the descriptor already open; standard
  // input is read where it stands, so that its offset moves as it always did.
  const int readFrom = !fromStdin && S_ISREG(inStatus.st_mode) ? in.Get() : -1;
  ConvertResult result =
      RunEngine(fromStdin ? nullptr : input.c_str(), readFrom, shown, crlf, chain.Entry());
  if (result.readError != 0) {
    ReportReadFailure(shown, result.readError);
    return Outcome::kFailed;
  }
  if (result.problems > 0 && !c_.run->force) {
    ReportNotConverted(shown, result.problems);
    return Outcome::kNotConverted;
  }
  const bool differs = chain.Finish();
  if (!WrittenWhole(chain, dest, shown)) return Outcome::kFailed;
  if (c_.run->check) return Judge(chain, differs, in.Get(), base, shown);
  if (!differs) return Outcome::kUnchanged;
  return Deliver(chain, dest, inStatus, shown);
}

// A UTF-16 or UTF-32 file would draw a warning for nearly every byte, and
// its conversion would be no document: one warning names its encoding, and
// the file is left as it is (--force cannot help it).
bool FileConversion::ForeignEncoding(const Head& head, const std::string& shown) {
  const char* encoding = ForeignByteOrderMark(reinterpret_cast<const unsigned char*>(head.bytes),
                                              std::min<std::size_t>(head.size, 4));
  if (encoding == nullptr) return false;
  FILE* stream = c_.warnings();
  if (stream == nullptr) stream = stderr;
  std::fprintf(stream, "%s: Warning, on line 1: %s\n", Shown(shown).c_str(),
               ForeignEncodingMessage(encoding).c_str());
  std::fflush(stream);
  ReportNotConverted(shown, 1);
  return true;
}

OutputUse FileConversion::Use() const {
  if (c_.run->diff) return OutputUse::kDiff;
  if (c_.run->check) return OutputUse::kCheck;
  return OutputUse::kWrite;
}

// The engine over the input (null: standard input), writing to out; fd,
// unless -1, is the input open as a regular file.
ConvertResult FileConversion::RunEngine(const char* input, int fd, const std::string& shown,
                                        bool crlf, ByteSink& out) {
  WarningReport report;
  report.stream = c_.warnings();
  report.name = shown.c_str();
  report.limit = kWarningLinesPerDocument;
  Engine engine(*c_.settings, *c_.switches, out);
  engine.CloseOpenElementsAtEnd(c_.run->force);
  engine.LineEndsRestored(crlf);
  if (fd >= 0) return engine.ConvertOpenFile(fd, 0, input, report);
  return engine.Convert(input, report);
}

// Whether every sink took the whole output; the failure told when not.
bool FileConversion::WrittenWhole(const OutputChain& chain, const Destination& dest,
                                  const std::string& shown) {
  if (chain.TempError() != 0) {
    ReportWriteFailure(dest.shown, chain.TempError());
    return false;
  }
  int err = chain.WriteError();
  if (err != 0) {
    ReportWriteFailure(c_.run->check ? shown : dest.shown, err);
    return false;
  }
  return true;
}

// --check and --diff: the file would change or not; what would change is
// named, or shown as a diff, on standard output.
Outcome FileConversion::Judge(const OutputChain& chain, bool differs, int in, off_t base,
                              const std::string& shown) {
  if (c_.run->diff) {
    const std::string before = ReadWhole(in, base);
    differs = before != chain.Converted();
    if (differs) {
      std::string diff;
      AppendUnifiedDiff(before, chain.Converted(), shown, diff);
      std::fwrite(diff.data(), 1, diff.size(), stdout);
    }
  }
  if (!differs) return Outcome::kUnchanged;
  if (!c_.run->diff) std::printf("%s\n", shown.c_str());
  return Outcome::kWouldChange;
}

Outcome FileConversion::Deliver(OutputChain& chain, const Destination& dest,
                                const struct stat& inStatus, const std::string& shown) {
  // Standard output, or a device or FIFO named by -o.
  if (SpoolSink* spool = chain.Spool()) {
    return SendSpool(*spool, dest) ? Outcome::kConverted : Outcome::kFailed;
  }
  // A file: the temporary file takes the target's place.
  return TakePlace(chain.TakeTemp(), dest, inStatus, shown, c_.handover) ? Outcome::kConverted
                                                                         : Outcome::kFailed;
}

}  // namespace

Outcome ConvertFile(const char* source, const ConversionContext& context) {
  FileConversion conversion(context);
  return source == nullptr ? conversion.FromStandardInput() : conversion.FromFile(source);
}
