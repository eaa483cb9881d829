// Character references and text content.
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "mxlparser.h"

namespace {
bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads hexadecimal digits at p as strtoul does with base 16 and returns
// where it stopped. The usual reference, a few digits that do not begin a
// "0x" prefix, is read here; anything else (white space, a sign, a prefix,
// digits enough to overflow) is left to strtoul.
unsigned char* ReadHex(unsigned char* p, unsigned long* value) {
  constexpr int kSafeDigits = 15;  // fewer cannot overflow 64 bits
  bool prefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  if (IsHexDigit(*p) && !prefix) {
    unsigned long v = 0;
    unsigned char* q = p;
    for (; IsHexDigit(*q) && q - p < kSafeDigits; ++q)
      v = v * 16 + static_cast<unsigned long>(*q <= '9' ? *q - '0' : (*q | 0x20) - 'a' + 10);
    if (!IsHexDigit(*q)) {
      *value = v;
      return q;
    }
  }
  char* stop = nullptr;
  *value = std::strtoul(reinterpret_cast<char*>(p), &stop, 16);
  return reinterpret_cast<unsigned char*>(stop);
}
}  // namespace

unsigned long MxlParser::GetCharReference(unsigned char** cursor) {
  bool keep = false;
  unsigned long value = ReadReference(cursor, &keep, LineEnd);
  return keep ? value : 0;
}

// Reads the reference at the cursor and returns its code point. keep is set
// false when the reference contributes nothing: a numeric reference to a
// character that may not stand in a document is refused like that character
// (tab and line feed may be written as references; &#xD; has its own report
// and is kept). A refused reference swallows the bytes up to its ';', but not
// beyond limit: the end of the line, or of the tag whose value it stands in.
unsigned long MxlParser::ReadReference(unsigned char** cursor, bool* keep, unsigned char* limit) {
  *keep = true;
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
      unsigned char* digits = p;
      p = ReadHex(p, &value);
      // strtoul also takes leading white space, a sign and a "0x" prefix,
      // which a reference must not have: reported, the value kept.
      bool plain = true;
      for (unsigned char* q = digits; q < p; ++q) plain = plain && IsHexDigit(*q);
      if (!plain) {
        char* detail = MakeStr(reinterpret_cast<char*>(amp), reinterpret_cast<char*>(p));
        Report("Invalid numeric char reference: ", detail);
        delete[] detail;
      }
      if (value == 13)
        message = "Invalid numeric char reference to \\r: ";
      else if (value != 9 && value != 10 && !IsValidUChar(value))
        *keep = false;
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
    size_t rest = p < limit ? static_cast<size_t>(limit - p) : 0;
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
    unsigned char* semi = mxl::FindByte(p, limit, ';');
    p = semi ? semi : (p < limit ? limit : p);
    // The bytes swallowed are checked like those of a comment; the detail
    // shows them without any that is not UTF-8, and without the line end
    // a reference that runs to the end of its line swallows too, so that a
    // warning stays one line.
    CheckChars(amp, p);
    unsigned char* shown = p;
    while (shown > amp && (shown[-1] == '\n' || shown[-1] == '\r')) --shown;
    Report(message, Piece(amp, shown));
  }
  if (p < limit && *p == ';') ++p;
  *cursor = p;
  return value;
}

void MxlParser::AddTextContent(long count) {
  if (count <= 0) return;
  bool store = KeepTree && Current;
  size_t n = static_cast<size_t>(count);
  if (!store && !ReportEvents) {
    // Nothing receives the run.
  } else if (Utf8Text) {
    DeliverText8();
  } else if (!store) {
    // The run is lent straight from the work buffer.
    EnsureTxt(count);
    txt32buf[n] = 0;
    if (ReportEvents) EmitText(txt32buf.data(), count);
  } else {
    unsigned long* data = new unsigned long[n + 1];
    std::memcpy(data, txt32buf.data(), n * sizeof(unsigned long));
    data[n] = 0;
    if (ReportEvents) SetText(data, count);
    ContentStack[static_cast<size_t>(Depth)].push_back(new item{data, count});
  }
  TextRefs.clear();
  RefBytes.clear();
}

void MxlParser::SetSourceSpelling(bool keep) {
  KeepSpelling = keep;
  TextRefs.clear();
  RefBytes.clear();
  TagLen = 0;
  TagContinues = false;
}

// The reference just read, [from, to), spelled the character last pushed.
// A run gathered for the UTF-8 text handler is a byte copy by then (a
// pushed character ends a run in place), and the character's bytes end it:
// the reference's place is the offset of their first byte.
void MxlParser::NoteReference(const unsigned char* from, const unsigned char* to) {
  long at = TextLen - 1;
  if (Utf8Text) {
    const char* bytes = Text8.data();
    size_t first = Text8.size() - 1;
    while (first > 0 && (static_cast<unsigned char>(bytes[first]) & 0xC0) == 0x80) --first;
    at = static_cast<long>(first);
  }
  TextRefs.push_back(Reference{at, RefBytes.size(), static_cast<size_t>(to - from)});
  RefBytes.Append(from, static_cast<size_t>(to - from));
}

// The bytes [from, to) become the tag's source, or are appended to it. Tags
// are short as a rule: their bytes are copied into storage kept from tag to
// tag, which grows only for a longer one. They lie on the line being
// scanned.
void MxlParser::SetTagSource(const unsigned char* from, const unsigned char* to, bool append) {
  size_t n = to > from ? static_cast<size_t>(to - from) : 0;
  size_t at = append ? TagLen : 0;
  if (TagSrc.size() < at + n + mxl::kPaddedChunk) TagSrc.resize((at + n) * 2 + mxl::kPaddedChunk);
  mxl::CopyPadded(TagSrc.data() + at, from, n);
  TagLen = at + n;
}
