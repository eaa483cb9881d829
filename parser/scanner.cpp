// The document scanner: one line at a time, continuing open constructs,
// gathering text and recognising markup.
#include <cstring>

#include "internal.h"
#include "mxlparser.h"

using mxl::Find;
using mxl::FindByte;

namespace {
constexpr long kCommentStartDetail = 40;
}  // namespace

char* MxlParser::MakeStr(const char* start, const char* end) {
  size_t n = end > start ? static_cast<size_t>(end - start) : 0;
  char* s = new char[n + 1];
  if (n) std::memcpy(s, start, n);
  s[n] = 0;
  return s;
}

namespace {
// Appends [p, end) to out without the bytes that are not part of well-formed
// UTF-8 (whoever checked the bytes has reported them).
void AppendWellFormed(std::string& out, const unsigned char* p, const unsigned char* end) {
  const unsigned char* run = p;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    unsigned long cp;
    int n = mxl::DecodeUtf8(p, &cp);
    if (n > 0 && n <= end - p) {
      p += n;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    run = ++p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
}
}  // namespace

// A writable NUL-terminated copy of [start, end) in the reused piece buffer,
// without bytes that are not part of well-formed UTF-8 (an empty string when
// end does not lie after start).
char* MxlParser::Piece(const unsigned char* start, const unsigned char* end) {
  PieceBuf.clear();
  if (end > start) AppendWellFormed(PieceBuf, start, end);
  return &PieceBuf[0];
}

void MxlParser::FlushText() {
  if (TextLen <= 0) return;
  if (ReportEvents && TextCallback && !ExpatMode && !KeepTree && !Utf8Text && TextRefs.empty()) {
    // The usual run: lent straight from the work buffer to the plain handler.
    EnsureTxt(TextLen);
    txt32buf[static_cast<size_t>(TextLen)] = 0;
    TextCallback(txt32buf.data(), TextLen);
  } else if (Utf8Text && TextUtf8Callback && !ExpatMode) {
    // The usual run for the UTF-8 handler: in place, or the copy.
    const char* bytes = Run8 ? reinterpret_cast<const char*>(Run8) : Text8.data();
    TextUtf8Callback(UserData, bytes, Run8 ? Run8Len : Text8.size());
    Run8 = nullptr;
    Run8Len = 0;
    Text8.clear();
    TextRefs.clear();
    RefBytes.clear();
  } else {
    AddTextContent(TextLen);
  }
  TextLen = 0;
}

// Checks bytes that are handed on as they are (a comment, PI, DOCTYPE or
// CDATA piece, the text a refused reference swallows): they must be
// well-formed UTF-8 and MicroXML characters all the same. Each byte that is
// not part of well-formed UTF-8 is reported (true is then returned, and the
// bytes are to be handed on without it); white space is allowed; every other
// character goes through the character test, which reports what it refuses
// while the bytes stay as they are.
bool MxlParser::CheckChars(const unsigned char* p, const unsigned char* end) {
  bool malformed = false;
  while (p < end) {
    unsigned char c = *p;
    if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r') {
      ++p;
      continue;
    }
    unsigned long cp;
    int n = c == 0 ? 0 : mxl::DecodeUtf8(p, &cp);
    if (n == 0 || n > end - p) {
      if (c != 0) ReportMalformed(c);
      malformed = malformed || c != 0;
      ++p;
      continue;
    }
    p += n;
    if (cp <= 0x9F || cp >= 0xFDD0) IsValidUChar(cp);  // all others are valid
  }
  return malformed;
}

// A construct piece, checked, for a handler: in place when it is the rest of
// the line and well-formed, else a copy without the malformed bytes.
char* MxlParser::CheckedPiece(unsigned char* start, unsigned char* end) {
  bool malformed = CheckChars(start, end);
  if (end == LineEnd && !malformed) return reinterpret_cast<char*>(start);
  return Piece(start, end);
}

// One piece of a comment: the text between "<!--" and "-->" when the comment
// stands on one line, else the part on one line (last: the one that ends it).
// Delivered when events are on and comments are wanted: piece by piece with
// AllowXML alone, whole at its end with comment delivery, which also ends the
// text run before the comment so that its text reaches the handler first. A
// null range delivers what was gathered (a comment cut off by the input end).
void MxlParser::CommentPiece(unsigned char* start, unsigned char* end, bool last) {
  if (!ReportEvents || !(AllowXML || DeliverComments)) {
    CheckChars(start, end);
    return;
  }
  if (WholeComments) {
    CheckChars(start, end);
    if (start) AppendWellFormed(CommentBuf, start, end);
    if (!last) return;
    FlushText();
    SetComment(&CommentBuf[0]);
    CommentBuf.clear();
    return;
  }
  SetComment(CheckedPiece(start, end));
}

// The first byte after an end tag that had no '>' on its line must be that
// '>', possibly after white space (and further lines). Anything else is
// reported once; the '>' met later is still taken as the tag's end.
void MxlParser::CheckEndTagClose(const unsigned char* p) {
  while (p < LineEnd && mxl::IsWhite(*p)) ++p;
  if (p == LineEnd) return;
  if (*p != '>') Report("Missing \">\" after end tag", nullptr);
  EndTagWarned = true;
}

// Text other than white space before the root element or after it: reported
// once until the next tag.
void MxlParser::NoteOutsideText() {
  if (TextReported) return;
  TextReported = true;
  Report(RootEnded ? "Invalid MicroXML: text after root end"
                   : "Invalid MicroXML: text before root start",
         nullptr);
}

// Continues the construct left open by an earlier line. Returns true when the
// rest of the line is to be scanned, false when the line is used up.
bool MxlParser::ContinueConstruct(unsigned char** cursor) {
  if (EndTagHeld && !ContinueHeldEndTag(cursor)) return false;
  unsigned char* line = *cursor;
  unsigned char* end = LineEnd;
  if (EndTagOpen && !EndTagWarned) CheckEndTagClose(line);
  if (InComment) {
    unsigned char* close = Find(line, end, "-->", 3);
    unsigned char* dashes = Find(line, end, "--", 2);
    if (close) {
      if (dashes != close) Report("Invalid comment content: \"--\"", nullptr);
      InComment = false;
      CommentPiece(line, close, true);
      *cursor = close + 3;
      return true;
    }
    if (dashes) Report("Invalid comment content: \"--\"", nullptr);
    CommentPiece(line, end, false);
    return false;
  }
  if (InDoctype) {
    unsigned char* gt = FindByte(line, end, '>');
    if (gt) {
      InDoctype = false;
      ReportXMLDoctype(reinterpret_cast<unsigned char*>(CheckedPiece(line, gt)));
      *cursor = gt + 1;
      return true;
    }
    ReportXMLDoctype(reinterpret_cast<unsigned char*>(CheckedPiece(line, end)));
    return false;
  }
  if (InCData) {
    unsigned char* close = Find(line, end, "]]>", 3);
    if (close) {
      InCData = false;
      ReportXMLCData(reinterpret_cast<unsigned char*>(CheckedPiece(line, close)));
      *cursor = close + 3;
      return true;
    }
    ReportXMLCData(reinterpret_cast<unsigned char*>(CheckedPiece(line, end)));
    return false;
  }
  if (InPI) {
    unsigned char* close = Find(line, end, "?>", 2);
    if (close) {
      InPI = false;
      ReportXMLPI(reinterpret_cast<unsigned char*>(CheckedPiece(line, close)));
      *cursor = close + 2;
      return true;
    }
    ReportXMLPI(reinterpret_cast<unsigned char*>(CheckedPiece(line, end)));
    return false;
  }
  if (InStartTag) {
    unsigned char* gt = FindByte(line, end, '>');
    if (gt) {
      InStartTag = false;
      if (gt > line && gt[-1] == '/') EmptyElement = true;
      GetAttributes(cursor, gt);
      EndStartTag();
      return true;
    }
    GetAttributes(cursor, nullptr);
    return false;
  }
  return true;
}

namespace {
// The most code points GatherCodes reserves room for at once: a long run is
// gathered in stretches, so that the room reserved ahead stays small however
// long the line.
constexpr long kGatherStretch = 4096;
}  // namespace

// Gathers the text at p as code points, up to the first byte that asks for
// more than that: markup, a reference, a carriage return, a control, a byte
// that is not part of well-formed UTF-8, a character that may be refused, or
// the line's end; returns where it stopped. Plain bytes are widened sixteen
// at a time: the line has fifteen readable bytes after its terminator.
inline unsigned char* MxlParser::GatherCodes(unsigned char* p, unsigned char* const end) {
  while (p < end) {
    long stretch = end - p < kGatherStretch ? static_cast<long>(end - p) : kGatherStretch;
    unsigned char* const limit = p + stretch;
    EnsureTxt(TextLen + stretch + 16);
    unsigned long* const base = txt32buf.data();
    unsigned long* out = base + TextLen;
    while (p < limit) {
      // Letters beyond ASCII come in words: the next byte is tried as one
      // before the plain run is searched.
      if (*p < 0x80) p = const_cast<unsigned char*>(mxl::WidenPlainRun(out, p, limit));
      if (p >= limit) break;
      unsigned long cp;
      // The terminator ends every sequence, so none reaches past the line.
      int n = *p >= 0x80 ? mxl::DecodeUtf8(p, &cp) : 0;
      // Most characters beyond ASCII lie below the surrogates, and pass.
      if (n == 0 || cp < 0xA0 || cp >= 0xD800) {
        TextLen = static_cast<long>(out - base);
        return p;
      }
      *out++ = cp;
      p += n;
    }
    TextLen = static_cast<long>(out - base);
  }
  return p;
}

namespace {
bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// The usual references, which the general reader would take without a
// report: a named one with its ';', and a short hexadecimal one (no "0x" in
// its digits) to a character beyond ASCII that needs no check. Returns its
// code point and sets after past the ';'; returns 0 for any other. The
// line's terminator stops every comparison at the line's end.
inline unsigned long QuickReference(unsigned char* amp, unsigned char** after) {
  const unsigned char* p = amp + 1;
  auto named = [&](const char* name, size_t len, unsigned long value) -> unsigned long {
    if (std::memcmp(p, name, len) != 0 || p[len] != ';') return 0;
    *after = amp + 1 + len + 1;
    return value;
  };
  switch (p[0]) {
    case 'l':
      return p[1] == 't' ? named("lt", 2, '<') : 0;
    case 'g':
      return p[1] == 't' ? named("gt", 2, '>') : 0;
    case 'a':
      return p[1] == 'm' ? named("amp", 3, '&') : p[1] == 'p' ? named("apos", 4, '\'') : 0;
    case 'q':
      return p[1] == 'u' ? named("quot", 4, '"') : 0;
    case '#':
      break;
    default:
      return 0;
  }
  if (p[1] != 'x' || (p[2] == '0' && (p[3] | 0x20) == 'x')) return 0;
  unsigned long value = 0;
  const unsigned char* q = p + 2;
  for (; IsHex(*q) && q - p < 8; ++q)
    value = value * 16 + static_cast<unsigned long>(*q <= '9' ? *q - '0' : (*q | 0x20) - 'a' + 10);
  if (q == p + 2 || *q != ';' || value < 0xA0 || value >= 0xD800) return 0;
  *after = const_cast<unsigned char*>(q) + 1;
  return value;
}
}  // namespace

// The text scan comes in two forms, fixed for a document: text handed on
// as UTF-8 in place (Utf8 true) and text gathered as code points, each
// without the other's tests in its loop.
void MxlParser::ScanLine(unsigned char** cursor) {
  if (Utf8Text)
    ScanLineAs<true>(cursor);
  else
    ScanLineAs<false>(cursor);
}

template <bool Utf8>
void MxlParser::ScanLineAs(unsigned char** cursor) {
  unsigned char* p = *cursor;
  unsigned char* end = LineEnd;
  unsigned char* lineStart = LineStart;
  // Before the root element and after it, text must be white space.
  bool outside = Depth == 0 || RootEnded;
  // Text gathered as code points: the usual run goes through GatherCodes.
  const bool widen = Utf8 || GatherText;
  for (;;) {
    while (p < end) {
      unsigned char c = *p;
      unsigned char cls = mxl::kByteClass[c];
      if (widen && !outside && (cls == mxl::kPlain || c >= 0x80)) {
        // Text handed on as UTF-8 stays where it is: only its end is searched.
        unsigned char* stop =
            Utf8 ? const_cast<unsigned char*>(mxl::Utf8RunEnd(p, end)) : GatherCodes(p, end);
        if (stop != p) {
          if (Utf8) {
            AppendText8(p, stop);
            TextLen += stop - p;
          }
          p = stop;
          if (p == end) break;
          c = *p;
          cls = mxl::kByteClass[c];
        }
      }
      if (cls == mxl::kPlain) {
        unsigned char* from = p;
        if (outside) {
          do {
            if (c != ' ' && c != '\t' && c != '\n') NoteOutsideText();
            c = *++p;
          } while (mxl::kByteClass[c] == mxl::kPlain && p < end);
        } else {
          // A run of tab, line feed and printable ASCII, found by the block search.
          p = const_cast<unsigned char*>(mxl::PlainRunEnd(p + 1, end));
        }
        long count = static_cast<long>(p - from);
        if (Utf8) {
          AppendText8(from, p);
        } else if (GatherText) {
          EnsureTxt(TextLen + count + 1);  // grows geometrically
          mxl::WidenBytes(txt32buf.data() + TextLen, from, static_cast<size_t>(count));
        }
        TextLen += count;
        continue;
      }
      switch (cls) {
        case mxl::kCR:
          ++p;
          if (p < end && *p == '\n') ++p;
          PushText(10);
          break;
        case mxl::kAmp: {
          bool keep = false;
          unsigned char* amp = p;
          unsigned char* after = nullptr;
          unsigned long cp = QuickReference(p, &after);
          if (cp != 0) {
            p = after;
            keep = true;
          } else {
            cp = ReadReference(&p, &keep, end);
          }
          if (keep) {
            if (outside && cp != 0) NoteOutsideText();
            if (Utf8) {
              PushReference8(cp, amp, p);
              break;
            }
            PushText(cp);
            if (KeepSpelling) NoteReference(amp, p);
          }
          break;
        }
        case mxl::kGt:
          if (EndTagOpen)
            EndTagOpen = false;
          else
            Report("Invalid MicroXML char. \">\"", nullptr);
          ++p;
          break;
        case mxl::kLt:
          if (ScanMarkup(&p)) {
            *cursor = p;
            return;
          }
          outside = Depth == 0 || RootEnded;
          break;
        default: {
          if (c == 0) {  // a NUL a handler wrote into the line
            ++p;
            break;
          }
          unsigned long cp;
          int n = mxl::DecodeUtf8(p, &cp);
          if (n == 0) {  // not UTF-8: dropped alone
            ReportMalformed(c);
            ++p;
            break;
          }
          unsigned char* at = p;
          p += n;
          // Most characters beyond ASCII lie below the surrogates, and pass.
          if ((cp >= 0xA0 && cp < 0xD800) || IsValidUChar(cp)) {
            // A byte-order mark at the very start of the input is no text.
            if (outside && !(cp == 0xFEFF && LineNumber == 1 && at == lineStart)) NoteOutsideText();
            if (Utf8) {  // the same bytes: well-formed UTF-8 has one spelling
              AppendText8(at, p);
              ++TextLen;
            } else if (GatherText && static_cast<size_t>(TextLen) + 1 < txt32buf.size()) {
              txt32buf[static_cast<size_t>(TextLen++)] = cp;  // PushText's common case
            } else {
              PushText(cp);
            }
          }
          break;
        }
      }
    }
    // The line is used up: the next one may follow in place.
    if (p != end || !NextLineInPlace(&end)) break;
    lineStart = LineStart;
  }
  *cursor = p;
}

// Markup after '<': the cursor stands on the '<'. Returns true when the
// line ends inside a construct (a tag, comment, PI, CDATA section or
// DOCTYPE) that the next line continues.
bool MxlParser::ScanMarkup(unsigned char** cursor) {
  unsigned char* end = LineEnd;
  unsigned char* p = *cursor + 1;
  unsigned char c = p < end ? *p : 0;
  if (c == '!') {
    size_t rest = static_cast<size_t>(end - p);
    if (rest >= 8 && std::memcmp(p + 1, "DOCTYPE", 7) == 0) {
      unsigned char* gt = FindByte(p, end, '>');
      if (gt) {
        ReportXMLDoctype(reinterpret_cast<unsigned char*>(CheckedPiece(p + 1, gt)));
        *cursor = gt + 1;
      } else {
        InDoctype = true;
        ReportXMLDoctype(reinterpret_cast<unsigned char*>(CheckedPiece(p, end)));
        *cursor = end;
      }
      return ConstructOpen();
    }
    if (rest >= 8 && std::memcmp(p + 1, "[CDATA[", 7) == 0) {
      unsigned char* close = Find(p, end, "]]>", 3);
      if (close) {
        ReportXMLCData(reinterpret_cast<unsigned char*>(CheckedPiece(p + 1, close)));
        *cursor = close + 3;
      } else {
        InCData = true;
        ReportXMLCData(reinterpret_cast<unsigned char*>(CheckedPiece(p, end)));
        *cursor = end;
      }
      return ConstructOpen();
    }
    // A comment: "--" must follow the '!'.
    ++p;
    unsigned char* bad = nullptr;
    if (p >= end || *p != '-')
      bad = p;
    else if (p + 1 >= end || p[1] != '-')
      bad = p + 1;
    if (bad) {
      // The detail shows the text from the offending byte up to and including
      // the next '>', or up to the line end (line-end bytes excluded), and at
      // most kCommentStartDetail bytes of it, never ending inside a character.
      unsigned char* limit = end - bad > kCommentStartDetail ? bad + kCommentStartDetail : end;
      while (limit > bad && limit < end && (*limit & 0xC0) == 0x80) --limit;
      unsigned char* stop = FindByte(bad, limit, '>');
      if (stop) {
        ++stop;
      } else {
        stop = limit;
        while (stop > bad && (stop[-1] == '\n' || stop[-1] == '\r')) --stop;
      }
      Report("Invalid comment start: ", Piece(bad, stop));  // its bytes are checked as text
      *cursor = bad;
      return ConstructOpen();
    }
    unsigned char* second = p + 1;  // the second '-' of the opener
    unsigned char* body = second + 1;
    if (body < end && *body == '>') {  // "<!-->": taken as an empty comment
      Report("Invalid comment end: \"-->\" overlaps \"<!--\"", nullptr);
      CommentPiece(body, body, true);
      *cursor = body + 1;
      return ConstructOpen();
    }
    unsigned char* close = Find(second, end, "-->", 3);
    unsigned char* dashes = Find(second, end, "--", 2);
    if (close) {
      if (close < body) {  // "<!--->": taken as an empty comment
        Report("Invalid comment end: \"-->\" overlaps \"<!--\"", nullptr);
        CommentPiece(body, body, true);
      } else {
        if (dashes != close) Report("Invalid comment content: \"--\"", nullptr);
        CommentPiece(body, close, true);
      }
      *cursor = close + 3;
      return ConstructOpen();
    }
    if (dashes) Report("Invalid comment content: \"--\"", nullptr);
    InComment = true;
    // Piece by piece, the first piece begins at the opener's second '-'; a
    // comment gathered whole is its text after the opener.
    CommentPiece(WholeComments ? body : second, end, false);
    *cursor = end;
    return ConstructOpen();
  }
  if (c == '?') {
    unsigned char* close = Find(p, end, "?>", 2);
    if (close) {
      // "<?>" overlaps its opener: an empty PI.
      ReportXMLPI(reinterpret_cast<unsigned char*>(CheckedPiece(p + 1, close)));
      *cursor = close + 2;
    } else {
      InPI = true;
      ReportXMLPI(reinterpret_cast<unsigned char*>(CheckedPiece(p, end)));
      *cursor = end;
    }
    return ConstructOpen();
  }
  if (c == '/') {
    if (TextLen > 0) FlushText();
    TextReported = false;
    if (RootEnded) {
      Report("Invalid MicroXML: end tag after root end", nullptr);
      TextReported = true;  // the tag's bytes, read as text, need no second report
      *cursor = p;
      return ConstructOpen();
    }
    ++p;
    // The usual end tag closes the open element, and leaves no construct open.
    EndTagOpen = false;
    bool matched = EndTagMatchesBytes(&p);
    if (!matched) ReadEndTag(&p);
    *cursor = p;
    return !matched && ConstructOpen();
  }
  if (TextLen > 0) FlushText();
  TextReported = false;
  if (RootEnded) {
    Report("Invalid MicroXML: start tag after root end", nullptr);
    TextReported = true;
    *cursor = p;
    return ConstructOpen();
  }
  EmptyElement = false;
  if (mxl::kNameByte[c] == 1 && BareStartTag(&p)) {
    *cursor = p;
    return false;
  }
  unsigned long first;
  do first = NextChar(&p);
  while (first == mxl::kDropped);
  if (mxl::IsNameStartByte(first) || IsValidUNameStart(first)) {
    GetStartTag(first, &p);
    if (!InStartTag) EndStartTag();
  }
  *cursor = p;
  return ConstructOpen();
}
