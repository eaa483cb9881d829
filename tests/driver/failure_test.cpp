// Every way a file can fail: one message on standard error, exit status 1,
// the source and any existing output exactly as they were, no temporary file
// left behind (unless it holds the only converted copy and is named), and
// the walk goes on with the next file.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "documents.h"
#include "vok_runner.h"

namespace {

using ScratchFailureTest = ScratchTest;

std::vector<std::string> ListArgs(const std::vector<std::string>& rest) {
  return Args(Args(AllConversionsOff(), {"-sl"}), rest);
}

// A list of items, whose conversion is about twice its size.
std::string LongList(int items) {
  std::string text = "<vok><ul>";
  for (int i = 0; i < items; ++i) text += "<l/>" + std::to_string(i) + "\n";
  return text + "</ul></vok>\n";
}

TEST_F(ScratchFailureTest, MissingSourceIsReportedAndTheWalkGoesOn) {
  Write("b.mxd", kListShort);
  RunResult r = Run(ListArgs({"missing.mxd", "b.mxd"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vok: cannot read missing.mxd: No such file or directory\n");
  EXPECT_EQ(Read("b.mxd"), kListLong);
  EXPECT_EQ(Listing(), "b.mxd");
}

// Help ends the run, but does not hide a failure that came before it.
TEST_F(ScratchFailureTest, HelpAfterAFailedFileKeepsTheFailureStatus) {
  RunResult r = Run({"missing.mxd", "-h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vok: cannot read missing.mxd: No such file or directory\n");
  EXPECT_EQ(r.out.rfind("Usage: vok ", 0), 0u) << r.out;
}

TEST_F(ScratchFailureTest, DirectoryWithoutDocumentsIsReported) {
  MakeDir("sub");
  Write("sub/notes.txt", "not a document");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sub"}, std::vector<std::string>{"-o", "out.mxd", "sub"}}) {
    Write("out.mxd", "old");
    RunResult r = Run(ListArgs(args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vok: sub: no .mxd file in this directory\n");
    EXPECT_EQ(Read("out.mxd"), "old");
    EXPECT_EQ(Listing(), "out.mxd sub");
    EXPECT_EQ(Listing("sub"), "notes.txt");
  }
}

TEST_F(ScratchFailureTest, UnreadableSourceIsReported) {
  SKIP_UNLESS_UNPRIVILEGED_RUNS_WORK();
  Write("a.mxd", kListShort, 0);
  RunOptions options;
  options.unprivileged = true;
  RunResult r = Run(ListArgs({"a.mxd"}), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vok: cannot read a.mxd: Permission denied\n");
  EXPECT_EQ(Read("a.mxd"), kListShort);
  EXPECT_EQ(Mode("a.mxd"), 0u);
  EXPECT_EQ(Listing(), "a.mxd");
}

// A source that stops with a read error is never replaced by the part that
// was read. Reading a process's own memory at offset 0 fails with EIO.
TEST_F(ScratchFailureTest, ReadErrorKeepsTheExistingOutput) {
  if (access("/proc/self/mem", F_OK) != 0) GTEST_SKIP() << "no /proc/self/mem here";
  Write("out.mxd", "old");
  RunResult r = Run(ListArgs({"-o", "out.mxd", "/proc/self/mem"}));
  EXPECT_EQ(r.status, 1);
  // The parser reports the read error on its report stream first; the
  // driver's own line comes last.
  ASSERT_FALSE(r.err.empty());
  std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
  EXPECT_EQ(last.rfind("vok: cannot read /proc/self/mem: ", 0), 0u) << r.err;
  EXPECT_EQ(Read("out.mxd"), "old");
  EXPECT_EQ(Listing(), "out.mxd");
}

TEST_F(ScratchFailureTest, ReadOnlySourceKeepsTheConversionInTheNamedTemporaryFile) {
  Write("a.mxd", kListShort, 0444);
  RunResult r = Run(ListArgs({"a.mxd"}));
  EXPECT_EQ(r.status, 1);
  const std::string first = "Error removing original file before rename: Original is read-only.\n";
  const std::string second = "Output is in: ";
  ASSERT_EQ(r.err.rfind(first + second, 0), 0u) << r.err;
  ASSERT_EQ(r.err.back(), '\n');
  std::string temp = r.err.substr(first.size() + second.size());
  temp.pop_back();
  EXPECT_EQ(temp.rfind("a.mxd", 0), 0u) << "beside the source: " << temp;
  EXPECT_EQ(Read(temp), kListLong);
  EXPECT_EQ(Read("a.mxd"), kListShort);
  EXPECT_EQ(Mode("a.mxd"), 0444u);
  EXPECT_EQ(Listing(), "a.mxd " + temp);
}

TEST_F(ScratchFailureTest, ReadOnlyOutputFileIsNotReplaced) {
  Write("a.mxd", kListShort);
  Write("out.mxd", "old", 0444);
  RunResult r = Run(ListArgs({"-o", "out.mxd", "a.mxd"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vok: cannot write out.mxd: Permission denied\n");
  EXPECT_EQ(Read("out.mxd"), "old");
  EXPECT_EQ(Listing(), "a.mxd out.mxd");
}

TEST_F(ScratchFailureTest, UnwritableDirectoryIsReported) {
  SKIP_UNLESS_UNPRIVILEGED_RUNS_WORK();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"output directory", {"-o", "locked", "a.mxd"}, "vok: cannot write locked/a.mxd"},
      {"the source's own directory", {"locked/b.mxd"}, "vok: cannot write locked/b.mxd"},
  };
  MakeDir("locked", 0755);
  Write("locked/b.mxd", kListShort, 0666);
  ASSERT_EQ(chmod(Path("locked").c_str(), 0555), 0);
  Write("a.mxd", kListShort);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.unprivileged = true;
    RunResult r = Run(ListArgs(c.args), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(c.message) + ": Permission denied\n");
    EXPECT_EQ(Read("a.mxd"), kListShort);
    EXPECT_EQ(Read("locked/b.mxd"), kListShort);
    EXPECT_EQ(Listing("locked"), "b.mxd");
  }
}

// A full disk, simulated by a file size limit: writes fail with EFBIG.
TEST_F(ScratchFailureTest, FullDiskLosesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* shown;
    bool smallInput;  // standard input fits under the limit, its conversion does not
  };
  const Case cases[] = {
      {"in place", {"a.mxd"}, "a.mxd", false},
      {"into an existing file", {"-o", "out.mxd", "a.mxd"}, "out.mxd", false},
      {"into a directory", {"-o", "outdir", "a.mxd"}, "outdir/a.mxd", false},
      {"standard input into a file", {"-o", "out.mxd"}, "out.mxd", false},
      {"standard input to standard output", {}, "standard output", false},
      {"standard input to standard output, which alone is too large", {}, "standard output", true},
  };
  const std::string source = LongList(3000);
  const std::string small = LongList(450);
  ASSERT_LT(small.size(), 4096u);
  MakeDir("outdir");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("a.mxd", source);
    Write("out.mxd", "old");
    RunOptions options;
    options.input = c.smallInput ? small : source;
    options.fileSizeLimit = 4096;
    RunResult r = Run(ListArgs(c.args), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("vok: cannot write ") + c.shown + ": File too large\n");
    EXPECT_EQ(Read("a.mxd"), source);
    EXPECT_EQ(Read("out.mxd"), "old");
    EXPECT_EQ(Listing(), "a.mxd out.mxd outdir");
    EXPECT_EQ(Listing("outdir"), "");
  }
}

TEST_F(ScratchFailureTest, StandardInputIntoADirectoryHasNoNameToWriteUnder) {
  MakeDir("outdir");
  RunOptions options;
  options.input = kListShort;
  RunResult r = Run(ListArgs({"-o", "outdir"}), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vok: cannot write into outdir: standard input has no file name\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Listing("outdir"), "");
}

}  // namespace
