// A tiny program that parses one MicroXML file with the installed MxlParser
// library and prints its events, one per line:
//   start NAME [ATTR="VALUE" ...] | text TEXT | end NAME | warning LINE: MESSAGE
// Consecutive text runs are joined and printed trimmed at the next tag, so the
// trace does not depend on how the parser cuts a run into pieces.
// Exit status: 0 when the file was read, 1 when it could not be.
#include <mxlparser.h>

#include <cstdio>
#include <string>

namespace {

std::string text;  // text gathered since the last tag

std::string Utf8(unsigned long* values, long count) {
  unsigned char* bytes = MxlParser::U32to8Str(values, count);  // caller releases
  std::string result(reinterpret_cast<char*>(bytes));
  delete[] bytes;
  return result;
}

void FlushText() {
  const char* blanks = " \t\n";
  size_t first = text.find_first_not_of(blanks);
  if (first != std::string::npos) {
    size_t last = text.find_last_not_of(blanks);
    std::printf("text %s\n", text.substr(first, last - first + 1).c_str());
  }
  text.clear();
}

void OnStart(unsigned long* name, long namelen, pair** attrs, long attrcnt) {
  FlushText();
  std::string line = "start " + Utf8(name, namelen);
  for (long i = 0; i < attrcnt; ++i) {
    line += " " + Utf8(attrs[i]->name, attrs[i]->namelen) + "=\"";
    if (attrs[i]->val != nullptr) line += Utf8(attrs[i]->val, attrs[i]->vallen);
    line += "\"";
  }
  std::printf("%s\n", line.c_str());
}

void OnEnd(unsigned long* name, long namelen) {
  FlushText();
  std::printf("end %s\n", Utf8(name, namelen).c_str());
}

void OnText(unsigned long* values, long count) { text += Utf8(values, count); }

void OnError(long line, char* message, char* /*detail*/, bool /*fatal*/) {
  FlushText();
  std::printf("warning %ld: %s\n", line, message);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer FILE\n");
    return 2;
  }
  MxlParser parser;
  parser.SetOptions(true, false, false);
  parser.SetCallbacks(nullptr, OnError, OnStart, OnEnd, OnText, nullptr, nullptr, nullptr,
                      nullptr);
  parser.ParseFile(argv[1], nullptr);
  FlushText();
  return parser.InputFailed() ? 1 : 0;
}
