// Where a conversion goes: in place (keeping the file's mode, through
// symbolic links, never leaving a temporary file), into an -o file or
// directory, onto standard output, and where the warnings go with -e.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "documents.h"
#include "vok_runner.h"

namespace {

using ScratchOutputTest = ScratchTest;

// Every run converts kListShort to kListLong and nothing else.
std::vector<std::string> ListArgs(const std::vector<std::string>& rest) {
  return Args(Args(AllConversionsOff(), {"-sl"}), rest);
}

TEST_F(ScratchOutputTest, InPlaceKeepsTheModeAndLeavesNoTemporaryFile) {
  for (mode_t mode : {0640, 0600, 0755, 0666}) {
    SCOPED_TRACE(mode);
    Write("a.mxd", kListShort, mode);
    RunOptions options;
    options.umask = 077;  // the mode must come from the file, not the umask
    RunResult r = Run(ListArgs({"a.mxd"}), options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Read("a.mxd"), kListLong);
    EXPECT_EQ(Mode("a.mxd"), mode);
    EXPECT_EQ(Listing(), "a.mxd");
  }
}

// A privileged user converting someone else's file must not take it over.
TEST_F(ScratchOutputTest, InPlaceKeepsTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another user";
  Write("a.mxd", kListShort, 0644);
  ASSERT_EQ(chown(Path("a.mxd").c_str(), 65534, 65534), 0);
  RunResult r = Run(ListArgs({"a.mxd"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("a.mxd"), kListLong);
  struct stat st;
  ASSERT_EQ(stat(Path("a.mxd").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(Listing(), "a.mxd");
}

TEST_F(ScratchOutputTest, SymlinkedSourceIsReplacedAtItsTarget) {
  MakeDir("real");
  Write("real/a.mxd", kListShort, 0640);
  ASSERT_EQ(symlink("real/a.mxd", Path("link.mxd").c_str()), 0);
  RunResult r = Run(ListArgs({"link.mxd"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  struct stat st;
  ASSERT_EQ(lstat(Path("link.mxd").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read("real/a.mxd"), kListLong);
  EXPECT_EQ(Mode("real/a.mxd"), 0640u);
  EXPECT_EQ(Listing(), "link.mxd real");
  EXPECT_EQ(Listing("real"), "a.mxd");
}

TEST_F(ScratchOutputTest, OutputToAnExistingFileKeepsItsModeAndTheSource) {
  Write("a.mxd", kListShort);
  Write("out.mxd", "old", 0600);
  RunResult r = Run(ListArgs({"-o", "out.mxd", "a.mxd"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("out.mxd"), kListLong);
  EXPECT_EQ(Mode("out.mxd"), 0600u);
  EXPECT_EQ(Read("a.mxd"), kListShort);
  EXPECT_EQ(Listing(), "a.mxd out.mxd");
}

TEST_F(ScratchOutputTest, OutputToADirectoryCreatesTheFileWithTheUmaskMode) {
  MakeDir("outdir");
  MakeDir("outdir/sub");
  MakeDir("sub");
  Write("a.mxd", kListShort);
  Write("sub/b.mxd", kListShort);
  RunOptions options;
  options.umask = 027;
  RunResult r = Run(ListArgs({"-o", "outdir", "a.mxd", "sub/b.mxd"}), options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("outdir/a.mxd"), kListLong);
  EXPECT_EQ(Mode("outdir/a.mxd"), 0640u);
  // A source's directory part is kept below the output directory.
  EXPECT_EQ(Read("outdir/sub/b.mxd"), kListLong);
  EXPECT_EQ(Read("a.mxd"), kListShort);
  EXPECT_EQ(Read("sub/b.mxd"), kListShort);
  EXPECT_EQ(Listing("outdir"), "a.mxd sub");
  EXPECT_EQ(Listing("outdir/sub"), "b.mxd");
}

TEST_F(ScratchOutputTest, OutputNamingNothingConvertsInPlace) {
  Write("a.mxd", kListShort);
  RunResult r = Run(ListArgs({"-o", "new.mxd", "a.mxd"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("a.mxd"), kListLong);
  EXPECT_EQ(Listing(), "a.mxd");
}

// An output that is the source itself, under any name, is converted in
// place instead of being emptied before it is read.
TEST_F(ScratchOutputTest, OutputNamingTheSourceConvertsInPlace) {
  ASSERT_EQ(symlink("a.mxd", Path("link.mxd").c_str()), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"the same name", {"-o", "a.mxd", "a.mxd"}},
      {"another spelling", {"-o", "./a.mxd", "a.mxd"}},
      {"a link to it", {"-o", "link.mxd", "a.mxd"}},
      {"the source's directory", {"-o", ".", "a.mxd"}},
      {"the same directory, absolute", {"-o", Path(""), "a.mxd"}},
      {"the directory as a glued value", {"-o.", "a.mxd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("a.mxd", kListShort, 0640);
    RunResult r = Run(ListArgs(c.args));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("a.mxd"), kListLong);
    EXPECT_EQ(Mode("a.mxd"), 0640u);
    EXPECT_EQ(Listing(), "a.mxd link.mxd");
  }
}

TEST_F(ScratchOutputTest, SeveralSourcesIntoOneFileLeaveTheLastConversion) {
  Write("a.mxd", kListShort);
  Write("b.mxd", kPairsShort);
  Write("out.mxd", "old");
  RunResult r = Run(Args(AllConversionsOff(), {"-sa", "-o", "out.mxd", "a.mxd", "b.mxd"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("out.mxd"), kPairsLong);
  EXPECT_EQ(Read("a.mxd"), kListShort);
  EXPECT_EQ(Read("b.mxd"), kPairsShort);
  EXPECT_EQ(Listing(), "a.mxd b.mxd out.mxd");
}

TEST_F(ScratchOutputTest, StandardInputWithoutAFileToWriteIsAFilter) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"no -o", {}},
      {"-o without a value", {"-o"}},
      {"-o naming nothing", {"-o", "new.mxd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.input = kListShort;
    RunResult r = Run(ListArgs(c.args), options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kListLong);
    EXPECT_EQ(Listing(), "");
  }
}

TEST_F(ScratchOutputTest, StandardInputIntoAnExistingFile) {
  Write("out.mxd", "old", 0640);
  RunOptions options;
  options.input = kListShort;
  RunResult r = Run(ListArgs({"-o", "out.mxd"}), options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Read("out.mxd"), kListLong);
  EXPECT_EQ(Mode("out.mxd"), 0640u);
  EXPECT_EQ(Listing(), "out.mxd");
}

// The report file is opened once for the run: the warnings of every file
// end up in it, none on standard error.
TEST_F(ScratchOutputTest, ReportFileCollectsTheWarningsOfEveryFile) {
  Write("a.mxd", kWarningDocument);
  Write("b.mxd", kWarningDocument);
  Write("c.mxd", kWarningDocument);
  RunResult r = Run(ListArgs({"-e", "rep.txt", "a.mxd", "b.mxd", "-erep.txt", "c.mxd"}));
  EXPECT_EQ(r.status, 0);  // warnings are no failure
  EXPECT_EQ(r.err, "");
  std::string report = Read("rep.txt");
  size_t count = 0;
  for (size_t at = report.find(kWarningLine); at != std::string::npos;
       at = report.find(kWarningLine, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << report;
  for (const char* name : {"a.mxd", "b.mxd", "c.mxd"}) EXPECT_EQ(Read(name), kWarningConverted);
}

TEST_F(ScratchOutputTest, WarningsGoToStandardErrorWithoutAReportFile) {
  Write("a.mxd", kWarningDocument);
  RunResult r = Run(ListArgs({"a.mxd"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find(kWarningLine), std::string::npos) << r.err;
  EXPECT_EQ(Read("a.mxd"), kWarningConverted);
}

}  // namespace
