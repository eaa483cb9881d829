// Damaged documents: well-formed MicroXML documents, each damaged by a few
// seeded random edits (a truncation, a stray byte, a duplicated attribute,
// junk outside the root, a bad reference, bytes that are not UTF-8), are given
// to libexpat and to MxlParser with mxlcheck's options (no events, no tree,
// strict MicroXML). MicroXML is stricter than XML, so every document libexpat
// rejects must draw a warning, apart from the forms MxlParser accepts on
// purpose; the undamaged documents draw none.
#include <expat.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "mxlparser.h"
#include "support.h"

namespace {

const std::vector<std::string>& WellFormed() {
  static const std::vector<std::string> docs = {
      "<vok>\n<title>Notes</title>\n<p>One <b>bold</b> and <i>slanted</i> word.</p>\n</vok>\n",
      "<doc lang=\"en\" id='d1'>\n  <item n=\"1\" kind='a'>first</item>\n"
      "  <item n=\"2\" kind='b' empty=\"\"/>\n</doc>\n",
      "<r>&amp; &lt; &gt; &quot; &apos; &#x41;&#xe9;&#x20AC;&#x1F600; a&amp;b</r>\n",
      "<r a='x&amp;y&lt;z' b=\"&#x41;&#xA;&#x9;|\" c='say &quot;hi&quot;'/>\n",
      "<r><!-- a comment -->text<!--\n  over\n  lines\n-->more</r>\n<!-- after -->\n",
      "<!-- before -->\n<r>\n<e\n  a='1'\n  b=\"2\">x</e  >\n<f a='1'\n/>\n</r\n>\n",
      "<doc>\r\n<p>line one\r\nline two</p>\r\n<p>lone\rcr</p>\r\n</doc>\r\n",
      "<r>Stra\xc3\x9f"
      "e, \xe6\x97\xa5\xe6\x9c\xac, \xf0\x9f\x98\x80 <q "
      "l='\xc3\xa9t\xc3\xa9'>caf\xc3\xa9</q></r>\n",
      "<a><b><c><d><e>deep</e></d></c></b></a>",
      "<table>\n<row><cell>1</cell><cell>2</cell></row>\n<row><cell>3</cell><cell/></row>\n"
      "</table>\n",
      "<r>quotes \" and ' and = and / and ! and - and # and ; stand in text</r>\n",
      "<ul>\n<li><p>One</p></li>\n<li><p>Two <tt>&lt;code&gt;</tt></p></li>\n</ul>",
  };
  return docs;
}

// Damage: each call applies one random edit.
class Damager {
 public:
  explicit Damager(uint32_t seed) : rng_(seed) {}

  size_t Below(size_t n) { return n == 0 ? 0 : rng_() % n; }

  void Edit(std::string& doc) {
    switch (Below(6)) {
      case 0:  // truncation
        doc.resize(Below(doc.size()));
        break;
      case 1: {  // a stray byte
        static const char kStray[] = "<>&;\"'=/!-#";
        doc.insert(Below(doc.size() + 1), 1, kStray[Below(sizeof kStray - 1)]);
        break;
      }
      case 2:
        DuplicateAttribute(doc);
        break;
      case 3: {  // junk outside the root
        static const char* const kJunk[] = {"junk", "x ", "&amp;", "<p>stray</p>", "\xc3\xa9"};
        std::string junk = kJunk[Below(5)];
        if (Below(2) == 0)
          doc.insert(0, junk);
        else
          doc += junk;
        break;
      }
      case 4: {  // a bad reference
        static const char* const kRefs[] = {"&#x0;",    "&#xD800;", "&#x110000;", "&#x1;",
                                            "&#xFFFE;", "&nbsp;",   "&#65;",      "&#X41;",
                                            "&bogus;",  "&#x;",     "&;",         "& "};
        doc.insert(Below(doc.size() + 1), kRefs[Below(12)]);
        break;
      }
      default: {  // bytes that are not UTF-8
        static const char* const kBytes[] = {"\xe9",
                                             "\x80",
                                             "\xff",
                                             "\xc3",
                                             "\xe2\x82",
                                             "\xed\xa0\x80",
                                             "\xc0\xaf",
                                             "\xfe",
                                             "\xf4\x90\x80\x80",
                                             "\xf8\x88\x80\x80\x80"};
        doc.insert(Below(doc.size() + 1), kBytes[Below(10)]);
        break;
      }
    }
  }

 private:
  // Repeats one attribute of a start tag right after it; a document without
  // attributes gets a repeated one in its first start tag.
  void DuplicateAttribute(std::string& doc) {
    std::vector<std::pair<size_t, size_t>> attrs;  // [name start, closing quote]
    for (size_t eq = doc.find('='); eq != std::string::npos; eq = doc.find('=', eq + 1)) {
      if (eq + 1 >= doc.size() || (doc[eq + 1] != '"' && doc[eq + 1] != '\'')) continue;
      size_t close = doc.find(doc[eq + 1], eq + 2);
      size_t start = eq;
      while (start > 0 && (isalnum(static_cast<unsigned char>(doc[start - 1])) != 0)) --start;
      if (close == std::string::npos || start == eq) continue;
      attrs.emplace_back(start, close);
    }
    if (attrs.empty()) {
      size_t lt = doc.find('<');
      while (lt != std::string::npos && lt + 1 < doc.size() &&
             !isalpha(static_cast<unsigned char>(doc[lt + 1])))
        lt = doc.find('<', lt + 1);
      if (lt == std::string::npos) return;
      size_t name_end = lt + 1;
      while (name_end < doc.size() && isalnum(static_cast<unsigned char>(doc[name_end])) != 0)
        ++name_end;
      doc.insert(name_end, " dup='1' dup='2'");
      return;
    }
    const auto& a = attrs[Below(attrs.size())];
    doc.insert(a.second + 1, " " + doc.substr(a.first, a.second + 1 - a.first));
  }

  std::mt19937 rng_;
};

// The forms MxlParser accepts on purpose, which libexpat rejects: a known
// named reference or a hexadecimal reference without its ';' (also a named
// reference that only begins with a known name), and white space between
// "</" and the name.
bool HasAcceptedForm(const std::string& d) {
  static const char* const kNames[] = {"amp", "lt", "gt", "quot", "apos"};
  auto hex = [](char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] == '&') {
      if (d.compare(i + 1, 2, "#x") == 0) {
        size_t j = i + 3;
        while (j < d.size() && hex(d[j])) ++j;
        if (j > i + 3 && (j == d.size() || d[j] != ';')) return true;
        continue;
      }
      for (const char* name : kNames) {
        size_t n = std::char_traits<char>::length(name);
        if (d.compare(i + 1, n, name) == 0 && (i + 1 + n == d.size() || d[i + 1 + n] != ';'))
          return true;
      }
    } else if (d[i] == '<' && i + 2 < d.size() && d[i + 1] == '/' &&
               (d[i + 2] == ' ' || d[i + 2] == '\t' || d[i + 2] == '\n' || d[i + 2] == '\r')) {
      return true;
    }
  }
  return false;
}

bool ExpatAccepts(const std::string& doc) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  bool ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

long g_warnings = 0;
void CountWarning(long, char*, char*, bool) {
  ++g_warnings;
}

// Warnings of the parser run as mxlcheck runs it.
long MxlWarnings(const std::string& doc) {
  vt::TempFile file(doc);
  g_warnings = 0;
  MxlParser parser;
  parser.SetOptions(false, false, false);
  parser.SetCallbacks(nullptr, CountWarning, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr);
  parser.ParseFile(file.path(), nullptr);
  return g_warnings;
}

std::string Shown(const std::string& doc) {
  std::string s;
  for (unsigned char c : doc) {
    if (c == '\n') {
      s += "\\n";
    } else if (c == '\r') {
      s += "\\r";
    } else if (c < 0x20 || c >= 0x80) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

TEST(Damage, UndamagedDocumentsPassBoth) {
  for (const std::string& doc : WellFormed()) {
    SCOPED_TRACE(Shown(doc));
    EXPECT_TRUE(ExpatAccepts(doc));
    EXPECT_EQ(MxlWarnings(doc), 0);
  }
}

TEST(Damage, EveryDocumentLibexpatRejectsDrawsAWarning) {
  const int kDocuments = 600;
  Damager damage(20240611);
  int rejected = 0, silent = 0, accepted_forms = 0, silent_accepted = 0;
  for (int i = 0; i < kDocuments; ++i) {
    std::string doc = WellFormed()[static_cast<size_t>(i) % WellFormed().size()];
    for (size_t edits = 1 + damage.Below(3); edits > 0; --edits) damage.Edit(doc);
    if (ExpatAccepts(doc)) continue;
    ++rejected;
    bool warns = MxlWarnings(doc) > 0;
    silent += warns ? 0 : 1;
    if (HasAcceptedForm(doc)) {
      ++accepted_forms;
      silent_accepted += warns ? 0 : 1;
    } else if (!warns) {
      ADD_FAILURE() << "document " << i << " passes silently: " << Shown(doc);
    }
  }
  std::printf(
      "%d damaged documents; libexpat rejects %d, of which MxlParser passes %d silently "
      "(%d of them among the %d that hold a form accepted on purpose)\n",
      kDocuments, rejected, silent, silent_accepted, accepted_forms);
  EXPECT_GT(rejected, kDocuments / 2);  // the damage is real
}

}  // namespace
