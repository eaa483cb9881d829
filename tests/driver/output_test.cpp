// Where a conversion goes: in place (keeping the file's mode, through
// symbolic links, never leaving a temporary file), into an -o file, new or
// existing, or directory, onto standard output or a device, and where the
// warnings go with -e.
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
  // A source's directory part is kept below the output directory, whose
  // missing directories are made.
  EXPECT_EQ(Read("outdir/sub/b.mxd"), kListLong);
  EXPECT_EQ(Read("a.mxd"), kListShort);
  EXPECT_EQ(Read("sub/b.mxd"), kListShort);
  EXPECT_EQ(Listing("outdir"), "a.mxd sub");
  EXPECT_EQ(Listing("outdir/sub"), "b.mxd");
}

// An absolute source name is placed below the directory like a relative
// one; a name that climbs out of it with ".." is refused.
TEST_F(ScratchOutputTest, OutputDirectoryKeepsEveryOutputBelowIt) {
  MakeDir("outdir");
  MakeDir("sub");
  Write("a.mxd", kListShort);
  Write("sub/b.mxd", kListShort);
  const std::string absolute = Path("a.mxd");
  RunResult r = Run(ListArgs({"-o", "outdir", absolute, "../work/sub/b.mxd", "sub/../a.mxd"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vok: ../work/sub/b.mxd: the name leads out of outdir; not converted\n");
  EXPECT_EQ(Read("outdir" + absolute), kListLong);
  EXPECT_EQ(Read("outdir/a.mxd"), kListLong);  // sub/../a.mxd stays below
  EXPECT_EQ(Read("sub/b.mxd"), kListShort);
  EXPECT_EQ(Read("a.mxd"), kListShort);
}

// -o names a new file, an existing one, or something that is not a file at
// all; the source stays as it is in every case.
TEST_F(ScratchOutputTest, OutputFileIsMadeOrWrittenAndTheSourceStays) {
  struct Case {
    const char* name;
    std::string value;
    int status;
    const char* err;
    const char* out;
  };
  const Case cases[] = {
      {"a new file", "new.mxd", 0, "", ""},
      {"a new file in a missing directory", "nodir/new.mxd", 1,
       "vok: cannot write nodir/new.mxd: No such file or directory\n", ""},
      {"a device", "/dev/null", 0, "", ""},
      {"standard output", "/dev/stdout", 0, "", kListLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("a.mxd", kListShort);
    std::remove(Path("new.mxd").c_str());
    RunOptions options;
    options.umask = 027;
    RunResult r = Run(ListArgs({"-o", c.value, "a.mxd"}), options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(Read("a.mxd"), kListShort);
    if (c.value == "new.mxd") {
      EXPECT_EQ(Read("new.mxd"), kListLong);
      EXPECT_EQ(Mode("new.mxd"), 0640u);
      EXPECT_EQ(Listing(), "a.mxd new.mxd");
    } else {
      EXPECT_EQ(Listing(), "a.mxd");
    }
  }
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

TEST_F(ScratchOutputTest, StandardInputWithoutAFileToWriteIsAFilter) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool pipe;
  };
  const Case cases[] = {
      {"no file named", {}, false},
      {"\"-\" named", {"-"}, false},
      {"-o standard output", {"-o", "/dev/stdout"}, false},
      {"from a pipe", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.input = kListShort;
    options.pipeInput = c.pipe;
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
// end up in it, each line naming its file, none on standard error.
TEST_F(ScratchOutputTest, ReportFileCollectsTheWarningsOfEveryFile) {
  Write("a.mxd", kWarningDocument);
  Write("b.mxd", kWarningDocument);
  Write("c.mxd", kWarningDocument);
  RunResult r =
      Run(ListArgs({"--force", "-e", "rep.txt", "a.mxd", "b.mxd", "-e", "rep.txt", "c.mxd"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("rep.txt"), std::string("a.mxd: ") + kWarningLine + "\nb.mxd: " + kWarningLine +
                                 "\nc.mxd: " + kWarningLine + "\n");
  for (const char* name : {"a.mxd", "b.mxd", "c.mxd"}) EXPECT_EQ(Read(name), kWarningConverted);
}

// Report devices are written through the descriptor the shell opened, so
// ">>" appends; a failure to write the report is told and makes the run
// fail; a report file is emptied only when something is written to it.
TEST_F(ScratchOutputTest, ReportDevicesAppendAndReportFailuresCount) {
  const std::string line = std::string("a.mxd: ") + kWarningLine + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;   // after "log\n", which standard output holds before
    std::string err;   // after "log\n", likewise
    std::string kept;  // k.log afterwards (it holds "keep\n" before)
  };
  const Case cases[] = {
      {"standard output", {"-e", "/dev/stdout", "a.mxd"}, 0, line, "", "keep\n"},
      {"its descriptor", {"-e", "/dev/fd/1", "a.mxd"}, 0, line, "", "keep\n"},
      {"standard error", {"-e", "/dev/stderr", "a.mxd"}, 0, "", line, "keep\n"},
      {"a full device",
       {"-e", "/dev/full", "a.mxd"},
       1,
       "",
       "vok: cannot write /dev/full: No space left on device\n",
       "keep\n"},
      {"a descriptor that is not open",
       {"-e", "/dev/fd/9", "a.mxd"},
       1,
       "",
       "vok: cannot write /dev/fd/9: Bad file descriptor; warnings go to standard error\n" + line,
       "keep\n"},
      {"a directory",
       {"-e", ".", "a.mxd"},
       1,
       "",
       "vok: cannot write .: Is a directory; warnings go to standard error\n" + line,
       "keep\n"},
      {"a file nothing is written to", {"-e", "k.log", "clean.mxd"}, 0, "", "", "keep\n"},
      {"checking writes nothing to it",
       {"--check", "-e", "k.log", "clean.mxd"},
       0,
       "",
       "",
       "keep\n"},
      {"a file written to", {"-e", "k.log", "a.mxd"}, 0, "", "", line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("a.mxd", kWarningDocument);
    Write("clean.mxd", kListLong);
    Write("k.log", "keep\n");
    RunOptions options;
    options.appendStreams = true;
    options.outBefore = options.errBefore = "log\n";
    RunResult r = Run(ListArgs(Args({"--force"}, c.args)), options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "log\n" + c.out);
    EXPECT_EQ(r.err, "log\n" + c.err);
    EXPECT_EQ(Read("k.log"), c.kept);
    if (c.args.back() == "a.mxd") {
      EXPECT_EQ(Read("a.mxd"), kWarningConverted);  // --force
    }
  }
}

TEST_F(ScratchOutputTest, WarningLinesNameTheirFile) {
  Write("a.mxd", kWarningDocument);
  RunOptions options;
  options.input = kWarningDocument;
  RunResult r = Run(ListArgs({"--force", "a.mxd", "-"}), options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            std::string("a.mxd: ") + kWarningLine + "\n(standard input): " + kWarningLine + "\n");
  EXPECT_EQ(r.out, kWarningConverted);
}

}  // namespace
