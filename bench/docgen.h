// The benchmarks' document generator: a large, realistic document in the
// minimized form. The same size and seed always give the same bytes.
#ifndef VOK_BENCH_DOCGEN_H_
#define VOK_BENCH_DOCGEN_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace docgen {

// A small deterministic generator, so the document does not depend on the
// standard library's distributions.
class Random {
 public:
  // The seed is scaled and offset before use; the shift-xor steps below map a zero state to zero,
  // so the state must start nonzero to produce anything but zeros.
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // Returns a value in [0, n) by remainder; n must be positive.
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  // True for percent of the 100 possible values, e.g. Chance(30) is true when Below(100) gives 0
  // to 29.
  bool Chance(int percent) { return Below(100) < percent; }

 private:
  uint64_t state_;
};

inline const char* const kWords[] = {
    "the",      "converter", "reads",   "each",    "line",      "of",        "a",
    "document", "and",       "writes",  "its",     "full",      "form",      "with",
    "elements", "paragraph", "list",    "table",   "short",     "tags",      "stand",
    "for",      "items",     "authors", "type",    "less",      "text",      "between",
    "blank",    "lines",     "symbols", "inline",  "markup",    "parser",    "checks",
    "every",    "character", "name",    "value",   "attribute", "reference", "warning",
    "number",   "settings",  "file",    "section", "meaning",   "term",      "row",
    "cell",     "caption",   "example", "output",  "source",    "directory", "switch",
    "café",     "naïve",     "Grüße",   "Straße",  "Ωμέγα",     "日本語",    "façade",
    "crème",    "brûlée",    "São",     "Paulo",   "Zürich",    "Æsir",      "smörgåsbord",
    "x²",       "€uro",      "—",       "können",  "Ærø",       "θέμα",      "данные"};
// Derived from the array, so words can be added to kWords without changing Below's bound.
inline constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

class Generator {
 public:
  Generator(FILE* out, uint64_t seed) : out_(out), random_(seed) {}

  // Whole sections are written until the byte count reaches target, so the output overshoots by up
  // to one section plus the closing tag. A target no larger than the header writes no section.
  void Document(uint64_t target) {
    Put("<vok>\n<title>Generated benchmark document</title>\n\n");
    int section = 0;
    while (written_ < target) Section(++section);
    Put("</vok>\n");
  }

  uint64_t written() const { return written_; }

 private:
  // written_ counts every byte handed to fwrite whether or not it succeeded; callers check ferror
  // on the stream afterwards.
  void Put(const std::string& s) {
    fwrite(s.data(), 1, s.size(), out_);
    written_ += s.size();
  }

  std::string Word() { return kWords[random_.Below(kWordCount)]; }

  // A word, sometimes marked up: wiki symbols, an inline element with
  // attributes, or a character reference.
  std::string RichWord() {
    std::string w = Word();
    // Cases 0 to 10 mark up the word, so about 11 draws in 40 are marked up. Some cases draw
    // further random numbers, so any change here shifts every byte that follows for a given seed.
    switch (random_.Below(40)) {
      case 0:
        return "*" + w + "*";
      case 1:
        return "_" + w + "_";
      case 2:
        return "\"" + w + "\"";
      case 3:
        return "`" + w + "`";
      case 4:
        return "^p^";
      case 5:
        return "<xref href=\"#s" + std::to_string(random_.Below(500)) + "\">" + w + "</xref>";
      case 6:
        return "<term id=\"t" + std::to_string(random_.Below(9999)) + "\" lang=''>" + w + "</term>";
      case 7:
        return w + "&amp;" + Word();
      case 8:
        return "&lt;" + w + "&gt;";
      case 9:
        return "&#xe9;" + w + "&#x2014;";
      case 10:
        return "<b class='k'>" + w + "</b>";
      default:
        return w;
    }
  }

  // Words up to a line of 60 to 100 bytes.
  std::string Line() {
    std::string line = RichWord();
    // The width is 60 to 99 bytes. A line stops growing only once it reaches the width, so the
    // last word can carry it past: at 58 bytes of 60, a word of 10 bytes gives 69. Non-ASCII words
    // count all their UTF-8 bytes.
    const size_t width = 60 + static_cast<size_t>(random_.Below(40));
    while (line.size() < width) line += " " + RichWord();
    if (random_.Chance(30)) line += ".";
    return line;
  }

  std::string Phrase(int words) {
    // The first word is never marked up; with words of 1 or less the phrase is that single word.
    std::string s = Word();
    for (int i = 1; i < words; ++i) s += " " + RichWord();
    return s;
  }

  void Paragraph() {
    const int lines = 2 + random_.Below(5);
    for (int i = 0; i < lines; ++i) Put(Line() + "\n");
    Put("\n");
  }

  void List(int depth) {
    const char* kind = random_.Chance(50) ? "ul" : "ol";
    Put(std::string("<") + kind + ">\n");
    const int items = 3 + random_.Below(6);
    for (int i = 0; i < items; ++i) {
      Put("<l/>" + Phrase(4 + random_.Below(10)) + "\n");
      // Nesting is tried only below depth 2, so lists go at most three levels deep (depths 0, 1
      // and 2).
      if (depth < 2 && random_.Chance(15)) List(depth + 1);
    }
    Put(std::string("</") + kind + ">\n\n");
  }

  void PairList() {
    Put("<pl>\n");
    const int items = 2 + random_.Below(5);
    for (int i = 0; i < items; ++i) {
      Put("<l/><t/>" + Phrase(1 + random_.Below(3)) + "<d/>" + Phrase(6 + random_.Below(12)) +
          "\n");
    }
    Put("</pl>\n\n");
  }

  void Table() {
    Put("<table>\n<t/>" + Phrase(3 + random_.Below(4)) + "\n");
    const int rows = 2 + random_.Below(6);
    const int cols = 2 + random_.Below(4);
    for (int r = 0; r < rows; ++r) {
      Put("<r/>");
      for (int c = 0; c < cols; ++c) Put("<c/>" + Phrase(1 + random_.Below(4)));
      Put("\n");
    }
    Put("</table>\n\n");
  }

  void Section(int number) {
    Put("<section id=\"s" + std::to_string(number) + "\">\n<title>Section " +
        std::to_string(number) + ": " + Phrase(3 + random_.Below(4)) + "</title>\n\n");
    const int blocks = 4 + random_.Below(8);
    for (int i = 0; i < blocks; ++i) {
      // Of the 100 values, 55 give a paragraph, 15 a list, 10 a pair list, 10 a table and 10 a
      // comment.
      const int pick = random_.Below(100);
      if (pick < 55) {
        Paragraph();
      } else if (pick < 70) {
        List(0);
      } else if (pick < 80) {
        PairList();
      } else if (pick < 90) {
        Table();
      } else {
        Put("<!-- note " + std::to_string(random_.Below(100000)) + ": " + Phrase(5) + " -->\n\n");
      }
    }
    Put("</section>\n\n");
  }

  FILE* out_;
  Random random_;
  // Starts at zero and grows only through Put, so it includes the wrapper and title lines.
  uint64_t written_ = 0;
};

}  // namespace docgen

#endif  // VOK_BENCH_DOCGEN_H_
