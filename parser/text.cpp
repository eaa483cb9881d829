// Character references and text content.
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "mxlparser.h"

unsigned long MxlParser::GetCharReference(unsigned char** cursor) {
  if (!cursor || !*cursor || **cursor == 0) return 0;
  unsigned char* p = *cursor;
  if (*p != '&') return *p;
  unsigned char* amp = p;
  ++p;
  unsigned long value = 0;
  const char* message = nullptr;
  if (*p == '#') {
    ++p;
    if (*p == 'x') {
      ++p;
      char* stop = nullptr;
      value = std::strtoul(reinterpret_cast<char*>(p), &stop, 16);
      p = reinterpret_cast<unsigned char*>(stop);
      if (value == 13) message = "Invalid numeric char reference to \\r: ";
    } else {
      message = "Invalid numeric char reference: ";
    }
  } else {
    static const struct {
      const char* name;
      size_t len;
      unsigned long value;
    } kNamed[] = {
        {"amp", 3, '&'}, {"lt", 2, '<'}, {"gt", 2, '>'}, {"quot", 4, '"'}, {"apos", 4, '\''}};
    size_t rest = static_cast<size_t>(LineEnd - p);
    bool matched = false;
    for (const auto& ref : kNamed) {
      if (rest >= ref.len && std::memcmp(p, ref.name, ref.len) == 0) {
        value = ref.value;
        p += ref.len;
        matched = true;
        break;
      }
    }
    if (!matched) message = "Invalid named char reference: ";
  }
  if (message) {
    unsigned char* semi = mxl::FindByte(p, LineEnd, ';');
    p = semi ? semi : LineEnd;
    char* detail = MakeStr(reinterpret_cast<char*>(amp), reinterpret_cast<char*>(p));
    Report(message, detail);
    delete[] detail;
  }
  if (p < LineEnd && *p == ';') ++p;
  *cursor = p;
  return value;
}

void MxlParser::AddTextContent(long count) {
  if (count <= 0) return;
  bool store = KeepTree && Current;
  if (!store && !ReportEvents) return;
  size_t n = static_cast<size_t>(count);
  if (!store) {
    // The run is lent straight from the work buffer.
    EnsureTxt(count);
    txt32buf[n] = 0;
    if (ReportEvents) SetText(txt32buf.data(), count);
    return;
  }
  unsigned long* data = new unsigned long[n + 1];
  std::memcpy(data, txt32buf.data(), n * sizeof(unsigned long));
  data[n] = 0;
  if (ReportEvents) SetText(data, count);
  ContentStack[static_cast<size_t>(Depth)].push_back(new item{data, count});
}
