// The handlers that take UTF-8 byte ranges: their registration, text runs
// gathered as UTF-8, and events narrowed from code points where the scanner
// keeps those (names, attribute values, text while a tree is built).
#include <cstring>

#include "internal.h"
#include "mxlparser.h"

void MxlParser::SetUtf8Callbacks(void* userData, MxlUtf8StartHandler start,
                                 MxlUtf8EndHandler end, MxlUtf8TextHandler text) {
  UserData = userData;
  if (start) {
    StartUtf8Callback = start;
    StartContextCallback = nullptr;
    StartCallback = nullptr;
  }
  if (end) {
    EndUtf8Callback = end;
    EndContextCallback = nullptr;
    EndCallback = nullptr;
  }
  if (text) {
    TextUtf8Callback = text;
    TextContextCallback = nullptr;
    TextCallback = nullptr;
  }
}

// Moves a run still in place in the input into the copy: before the input
// it lies in is overwritten, or when a rewritten character follows it.
void MxlParser::CopyRun8() {
  if (!Run8) return;
  Text8.append(reinterpret_cast<const char*>(Run8), Run8Len);
  Run8 = nullptr;
  Run8Len = 0;
}

// Hands the UTF-8 run to the UTF-8 text handler, or, when another handler
// took the slot since the document started, as code points to SetText.
void MxlParser::DeliverText8() {
  const char* bytes = Run8 ? reinterpret_cast<const char*>(Run8) : Text8.data();
  size_t len = Run8 ? Run8Len : Text8.size();
  if (TextUtf8Callback && !ExpatMode) {
    TextUtf8Callback(UserData, bytes, len);
  } else {
    // The bytes are well-formed UTF-8: every one was checked or encoded here.
    EnsureTxt(static_cast<long>(len) + 1);
    unsigned long* out = txt32buf.data();
    long n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const auto* end = p + len;
    while (p < end) p += mxl::DecodeUtf8(p, &out[n++]);
    out[n] = 0;
    SetText(out, n);
  }
  Run8 = nullptr;
  Run8Len = 0;
  Text8.clear();
}

void MxlParser::SendText8(unsigned long* text, long len) {
  Event8.clear();
  mxl::AppendUtf8(Event8, text, len);
  TextUtf8Callback(UserData, Event8.data(), Event8.size());
}

void MxlParser::SendStart8(unsigned long* name, long namelen, pair** attrs, long attrcnt) {
  // Sized first, so that the ranges taken while it fills stay valid.
  size_t total = mxl::Utf8Length(name, namelen);
  long count = 0;
  for (; count < attrcnt && attrs && attrs[count]; ++count) {
    const pair* a = attrs[count];
    total += mxl::Utf8Length(a->name, a->namelen) + mxl::Utf8Length(a->val, a->val ? a->vallen : 0);
  }
  Event8.clear();
  Event8.reserve(total);
  mxl::AppendUtf8(Event8, name, namelen);
  size_t nameLen = Event8.size();
  Attrs8.clear();
  for (long i = 0; i < count; ++i) {
    const pair* a = attrs[i];
    size_t at = Event8.size();
    mxl::AppendUtf8(Event8, a->name, a->namelen);
    size_t valueAt = Event8.size();
    mxl::AppendUtf8(Event8, a->val, a->val ? a->vallen : 0);
    const char* base = Event8.data();
    Attrs8.push_back(
        MxlUtf8Attr{base + at, valueAt - at, base + valueAt, Event8.size() - valueAt});
  }
  StartUtf8Callback(UserData, Event8.data(), nameLen, count > 0 ? Attrs8.data() : nullptr,
                    count);
}

void MxlParser::SendEnd8(unsigned long* name, long namelen) {
  Event8.clear();
  mxl::AppendUtf8(Event8, name, namelen);
  EndUtf8Callback(UserData, Event8.data(), Event8.size());
}
