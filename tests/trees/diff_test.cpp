// The unified diff: the exact form of its headers and hunks, and, for a table
// of text pairs and a batch of random ones, that `patch -p1` (and `git apply`
// where git is installed) turns the old text into the new one with it.
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support.h"
#include "unified_diff.h"

namespace {

std::string Diff(const std::string& before, const std::string& after,
                 const std::string& name = "doc.mxd") {
  std::string out;
  AppendUnifiedDiff(before, after, name, out);
  return out;
}

bool HaveTool(const char* name) {
  vt::RunResult r = vt::RunTool("/bin/sh", {"-c", std::string("command -v ") + name});
  return r.status == 0;
}

// Writes before as d/doc.mxd in a scratch tree, applies the diff there with
// the given tool and returns what the file then holds.
std::string Apply(const std::string& before, const std::string& diff, bool git) {
  vt::ScratchDir dir;
  mkdir(dir.Path("d").c_str(), 0700);
  EXPECT_TRUE(dir.Write("d/doc.mxd", before));
  EXPECT_TRUE(dir.Write("change.diff", diff));
  vt::RunOptions options;
  options.cwd = dir.path();
  vt::RunResult r =
      git ? vt::RunTool("/bin/sh", {"-c", "git apply --unsafe-paths change.diff"}, options)
          : vt::RunTool("/bin/sh", {"-c", "patch -p1 --quiet --batch < change.diff"}, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err << diff;
  return dir.Read("d/doc.mxd");
}

// Lines kept by a shortest edit script: what the diff's '-' and '+' lines
// must add up to.
std::size_t LongestCommon(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
    }
  }
  return t[0][0];
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

TEST(UnifiedDiff, ExactForm) {
  struct Case {
    const char* name;
    std::string before, after, file, expected;
  };
  const Case cases[] = {
      {"equal texts give nothing", "a\nb\n", "a\nb\n", "x.mxd", ""},
      {"one line changed, ./ dropped", "a\nb\nc\n", "a\nB\nc\n", "./sub/x.mxd",
       "--- a/sub/x.mxd\n+++ b/sub/x.mxd\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {"counts of one are left out", "a\n", "b\n", "x", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n"},
      {"empty old side names line 0", "", "a\nb\n", "x",
       "--- a/x\n+++ b/x\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
      {"missing line end marked", "a\nb", "a\nb\n", "x",
       "--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
      {"carriage returns kept", "a\r\nb\r\n", "a\r\nc\r\n", "x",
       "--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n a\r\n-b\r\n+c\r\n"},
      {"far changes make two hunks", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n",
       "X\n2\n3\n4\n5\n6\n7\n8\n9\nY\n", "x",
       "--- a/x\n+++ b/x\n@@ -1,4 +1,4 @@\n-1\n+X\n 2\n 3\n 4\n@@ -7,4 +7,4 @@\n 7\n 8\n "
       "9\n-10\n+Y\n"},
      {"changes six lines apart share a hunk", "1\n2\n3\n4\n5\n6\n7\n8\n",
       "X\n2\n3\n4\n5\n6\n7\nY\n", "x",
       "--- a/x\n+++ b/x\n@@ -1,8 +1,8 @@\n-1\n+X\n 2\n 3\n 4\n 5\n 6\n 7\n-8\n+Y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Diff(c.before, c.after, c.file), c.expected);
  }
}

TEST(UnifiedDiff, PatchReproducesTheNewText) {
  struct Case {
    const char* name;
    std::string before, after;
  };
  const Case cases[] = {
      {"insert in the middle", "a\nb\nc\nd\n", "a\nb\nnew\nc\nd\n"},
      {"delete everything", "a\nb\n", ""},
      {"from nothing", "", "<doc>\n</doc>\n"},
      {"line end added at the end", "a\nb", "a\nb\n"},
      {"line end taken away", "a\nb\n", "a\nb"},
      {"both without line end", "a\nb", "a\nc"},
      {"CR LF lines", "<a>\r\nx\r\n</a>\r\n", "<a>\r\n<p>x</p>\r\n</a>\r\n"},
      {"repeated lines", "x\nx\nx\ny\nx\nx\n", "x\ny\nx\nx\nx\ny\n"},
  };
  const bool git = HaveTool("git");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string diff = Diff(c.before, c.after, "./d/doc.mxd");
    EXPECT_EQ(Apply(c.before, diff, false), c.after);
    if (git) {
      EXPECT_EQ(Apply(c.before, diff, true), c.after);
    }
  }
}

// Random pairs drawn from a small alphabet of lines, so that they share a
// lot: the diff is a shortest one and patch applies it.
TEST(UnifiedDiff, RandomPairsAreShortestAndApply) {
  std::mt19937 random(12345);
  const std::vector<std::string> alphabet = {"a\n", "b\n", "c\n", "<p>\n", "</p>\n", "d\r\n"};
  auto draw = [&](std::size_t maxLines) {
    std::vector<std::string> lines(random() % (maxLines + 1));
    for (std::string& line : lines) line = alphabet[random() % alphabet.size()];
    return lines;
  };
  std::string allBefore, allDiffs;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const std::vector<std::string> a = draw(30), b = draw(30);
    const std::string diff = Diff(Join(a), Join(b));
    std::size_t minus = 0, plus = 0;
    for (std::size_t at = 0; at < diff.size(); at = diff.find('\n', at) + 1) {
      if (diff.compare(at, 4, "--- ") == 0 || diff.compare(at, 4, "+++ ") == 0) continue;
      minus += diff[at] == '-';
      plus += diff[at] == '+';
    }
    const std::size_t common = LongestCommon(a, b);
    ASSERT_EQ(minus, a.size() - common);
    ASSERT_EQ(plus, b.size() - common);
    if (round % 20 == 0) {
      EXPECT_EQ(Apply(Join(a), Diff(Join(a), Join(b), "d/doc.mxd"), false), Join(b));
    }
  }
}

// Two unrelated large texts end in time, with a diff that still applies.
TEST(UnifiedDiff, UnrelatedLargeTextsStayCheap) {
  std::string a, b;
  for (int i = 0; i < 20000; ++i) {
    a += "old line " + std::to_string(i) + "\n";
    b += "new line " + std::to_string(i * 7) + "\n";
  }
  b += a.substr(0, 1000);
  const std::string diff = Diff(a, b, "d/doc.mxd");
  EXPECT_EQ(Apply(a, diff, false), b);
}

}  // namespace
