// Runs over several documents: no two documents ever go into one file, a
// missing -o name that several documents go to becomes a directory, and a
// walk over a directory skips hidden folders and the output directory and
// goes on past a folder it cannot read.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "documents.h"
#include "vok_runner.h"

namespace {

using ScratchManyFilesTest = ScratchTest;

std::vector<std::string> ListArgs(const std::vector<std::string>& rest) {
  return Args(Args(AllConversionsOff(), {"-sl"}), rest);
}

// Refused whole, before anything is converted or made, naming the file.
TEST_F(ScratchManyFilesTest, SeveralDocumentsIntoOneFileAreAUsageError) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* file;  // named in the message
  };
  const Case cases[] = {
      {"a missing .mxd name", {"-o", "single.mxd", "a.mxd", "docs/b.mxd"}, "single.mxd"},
      {"an existing file", {"-o", "out.mxd", "a.mxd", "docs/b.mxd"}, "out.mxd"},
      {"a directory's documents into a missing .mxd name",
       {"-o", "single.mxd", "docs"},
       "single.mxd"},
      {"the same file named by two -o",
       {"-o", "x.mxd", "a.mxd", "-o", "./x.mxd", "docs/b.mxd"},
       "./x.mxd"},
      {"a source converted in place, then another into it",
       {"a.mxd", "-o", "a.mxd", "docs/b.mxd"},
       "a.mxd"},
      {"two sources that go to one place below directories",
       {"-o", "dir", "a.mxd", "docs/../a.mxd", "docs/b.mxd", "-o", "dir/docs", "b.mxd"},
       "dir/docs/b.mxd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDir("docs");
    MakeDir("dir");
    MakeDir("dir/docs");
    Write("a.mxd", kListShort);
    Write("b.mxd", kListShort);
    Write("docs/b.mxd", kListShort);
    Write("docs/c.mxd", kListShort);
    Write("dir/docs/b.mxd", "old");
    Write("out.mxd", "old");
    RunResult r = Run(ListArgs(c.args));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("vok: more than one document would be written to '") + c.file +
                         "'\nTry 'vok --help' for more information.\n");
    EXPECT_EQ(Read("a.mxd"), kListShort);
    EXPECT_EQ(Read("docs/b.mxd"), kListShort);
    EXPECT_EQ(Read("out.mxd"), "old");
    EXPECT_EQ(Read("dir/docs/b.mxd"), "old");
    EXPECT_EQ(Listing(), "a.mxd b.mxd dir docs out.mxd");
    vt::RemoveTree(Path("docs"));
    vt::RemoveTree(Path("dir"));
  }
}

// Runs that look alike but write each document once, or to a stream.
TEST_F(ScratchManyFilesTest, OneDocumentPerFileOrAStreamIsAccepted) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string written;  // the file that holds the conversion afterwards
    std::string listing;
  };
  const Case cases[] = {
      {"the same source twice",
       {"-o", "one.mxd", "a.mxd", "./a.mxd"},
       "one.mxd",
       "a.mxd b.mxd one.mxd"},
      {"several into a device", {"-o", "/dev/null", "a.mxd", "b.mxd"}, "", "a.mxd b.mxd"},
      {"a missing name made a directory",
       {"-o", "out", "a.mxd", "b.mxd"},
       "out/b.mxd",
       "a.mxd b.mxd out"},
      {"a missing name ending in / made a directory",
       {"-o", "new/", "a.mxd"},
       "new/a.mxd",
       "a.mxd b.mxd new"},
      {"a missing name for one document is a file",
       {"-o", "single", "a.mxd"},
       "single",
       "a.mxd b.mxd single"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt::RemoveTree(Path(""));
    MakeDir("");
    Write("a.mxd", kListShort);
    Write("b.mxd", kListShort);
    RunResult r = Run(ListArgs(c.args));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (!c.written.empty()) {
      EXPECT_EQ(Read(c.written), kListLong);
    }
    EXPECT_EQ(Read("a.mxd"), kListShort);
    EXPECT_EQ(Listing(), c.listing);
  }
}

// The example of the user guide, with out not there yet, and a walk of the
// working directory into a directory inside it, run twice.
TEST_F(ScratchManyFilesTest, MissingOutputDirectoryIsMadeAndNotWalkedAgain) {
  MakeDir("docs");
  Write("a.mxd", kListShort);
  Write("docs/b.mxd", kListShort);
  RunResult r = Run(ListArgs({"-o", "out", "a.mxd", "docs/b.mxd"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("out/a.mxd"), kListLong);
  EXPECT_EQ(Read("out/docs/b.mxd"), kListLong);
  vt::RemoveTree(Path("out"));

  // The second run finds its own outputs as they would come out again.
  const char* const told[] = {"converted", "unchanged"};
  for (const char* what : told) {
    SCOPED_TRACE(what);
    r = Run(ListArgs({"--verbose", "-o", "out", "."}));
    EXPECT_EQ(r.status, 0);
    const std::string first =
        what == told[0] ? "2 converted, 0 unchanged" : "0 converted, 2 unchanged";
    EXPECT_EQ(r.err, std::string("vok: ./a.mxd: ") + what + "\nvok: ./docs/b.mxd: " + what +
                         "\nvok: 2 files: " + first +
                         ", 0 would change, 0 not converted, 0 failed\n");
    EXPECT_EQ(Listing("out"), "a.mxd docs");
    EXPECT_EQ(Listing("out/docs"), "b.mxd");
    EXPECT_EQ(Read("a.mxd"), kListShort);
  }
}

// Hidden folders met in a walk are skipped; named on the command line, any
// folder is walked.
TEST_F(ScratchManyFilesTest, WalkSkipsHiddenFoldersItMeets) {
  MakeDir("tree");
  MakeDir("tree/.git");
  MakeDir("tree/.hidden");
  Write("tree/a.mxd", kListShort);
  Write("tree/.git/x.mxd", kListShort);
  Write("tree/.hidden/y.mxd", kListShort);
  Write("tree/.dot.mxd", kListShort);  // a file, not a folder: taken
  RunResult r = Run(ListArgs({"tree"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("tree/a.mxd"), kListLong);
  EXPECT_EQ(Read("tree/.dot.mxd"), kListLong);
  EXPECT_EQ(Read("tree/.git/x.mxd"), kListShort);
  EXPECT_EQ(Read("tree/.hidden/y.mxd"), kListShort);

  r = Run(ListArgs({"tree/.hidden"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Read("tree/.hidden/y.mxd"), kListLong);
  Write("tree/a.mxd", kListShort);
  RunOptions inTree;
  inTree.cwd = Path("tree");
  r = Run(ListArgs({"."}), inTree);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Read("tree/a.mxd"), kListLong);
  EXPECT_EQ(Read("tree/.git/x.mxd"), kListShort);
}

// One folder that cannot be read is told by its own name; the rest of the
// walk is converted and the run ends with status 1.
TEST_F(ScratchManyFilesTest, UnreadableFolderInAWalkDoesNotStopIt) {
  SKIP_UNLESS_UNPRIVILEGED_RUNS_WORK();
  MakeDir("tree", 0777);
  MakeDir("tree/locked");
  MakeDir("tree/ok", 0777);
  Write("tree/locked/c.mxd", kListShort);
  Write("tree/ok/a.mxd", kListShort, 0666);
  Write("tree/ok/b.mxd", kListShort, 0);
  Write("tree/z.mxd", kListShort, 0666);
  ASSERT_EQ(chmod(Path("tree/locked").c_str(), 0), 0);
  RunOptions options;
  options.unprivileged = true;
  RunResult r = Run(ListArgs({"tree"}), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vok: cannot read tree/locked: Permission denied\n"
            "vok: cannot read tree/ok/b.mxd: Permission denied\n");
  EXPECT_EQ(Read("tree/ok/a.mxd"), kListLong);
  EXPECT_EQ(Read("tree/z.mxd"), kListLong);
  ASSERT_EQ(chmod(Path("tree/locked").c_str(), 0755), 0);
  EXPECT_EQ(Read("tree/locked/c.mxd"), kListShort);
}

}  // namespace
