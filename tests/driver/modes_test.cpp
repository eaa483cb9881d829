// How a run treats its files beyond converting them: --check, files already
// in the form asked for, line ends and the byte-order mark, directories,
// --verbose, a report file that would destroy a document, interrupts, and
// the settings file's mistakes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "documents.h"
#include "vok_runner.h"

namespace {

using ScratchModeTest = ScratchTest;

std::vector<std::string> ListArgs(const std::vector<std::string>& rest) {
  return Args(Args(AllConversionsOff(), {"-sl"}), rest);
}

struct FileIdentity {
  ino_t inode = 0;
  long long mtime = 0;
  nlink_t links = 0;
};

FileIdentity Identity(const std::string& path) {
  struct stat st;
  FileIdentity id;
  if (stat(path.c_str(), &st) == 0) {
    id.inode = st.st_ino;
    id.mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    id.links = st.st_nlink;
  }
  return id;
}

// --check writes nothing: it names each file that would change.
TEST_F(ScratchModeTest, CheckNamesTheFilesThatWouldChange) {
  Write("short.mxd", kListShort);
  Write("long.mxd", kListLong);
  Write("bad.mxd", kWarningDocument);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out;
  };
  const Case cases[] = {
      {"already full-tagged", {"long.mxd"}, 0, ""},
      {"to be full-tagged", {"short.mxd"}, 1, "short.mxd\n"},
      {"to be minimized", {"-m", "long.mxd", "short.mxd"}, 1, "long.mxd\n"},
      {"several", {"short.mxd", "long.mxd", "short.mxd"}, 1, "short.mxd\nshort.mxd\n"},
      {"with problems", {"bad.mxd"}, 1, ""},
      {"-o is not written either", {"-o", "out.mxd", "short.mxd"}, 1, "short.mxd\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileIdentity before = Identity(Path("short.mxd"));
    RunResult r = Run(ListArgs(Args({"--check"}, c.args)));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(Read("short.mxd"), kListShort);
    EXPECT_EQ(Read("long.mxd"), kListLong);
    EXPECT_EQ(Read("bad.mxd"), kWarningDocument);
    EXPECT_EQ(Identity(Path("short.mxd")).mtime, before.mtime);
    EXPECT_EQ(Listing(), "bad.mxd long.mxd short.mxd");
  }
  RunResult r = Run(ListArgs({"--check", "bad.mxd"}));
  EXPECT_EQ(r.err,
            std::string("bad.mxd: ") + kWarningLine + "\nvok: bad.mxd: not converted: 1 problem\n");
  // Standard input is checked against itself, from a file or a pipe.
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "file");
    RunOptions options;
    options.pipeInput = pipe;
    options.input = kListLong;
    r = Run(ListArgs({"--check"}), options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    options.input = kListShort;
    r = Run(ListArgs({"--check"}), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "(standard input)\n");
    // A filter keeps CR LF line ends too.
    options.input = "<vok>\r\n<ul><l/>one</ul></vok>\r\n";
    r = Run(ListArgs({}), options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "<vok>\r\n<ul><li>one</li></ul></vok>\r\n");
  }
}

// A conversion equal to what a file holds is not written: the file keeps
// its inode, its time and its hard links, and no temporary file is made.
TEST_F(ScratchModeTest, UnchangedFilesAreLeftAlone) {
  Write("a.mxd", kListLong);
  Write("out.mxd", kListLong);
  ASSERT_EQ(link(Path("a.mxd").c_str(), Path("hard.mxd").c_str()), 0);
  const FileIdentity source = Identity(Path("a.mxd"));
  const FileIdentity output = Identity(Path("out.mxd"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a rewrite would show
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a.mxd"}, std::vector<std::string>{"-o", "out.mxd", "a.mxd"}}) {
    RunResult r = Run(ListArgs(args));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  const FileIdentity after = Identity(Path("a.mxd"));
  EXPECT_EQ(after.inode, source.inode);
  EXPECT_EQ(after.mtime, source.mtime);
  EXPECT_EQ(after.links, 2u);
  EXPECT_EQ(Identity(Path("out.mxd")).inode, output.inode);
  EXPECT_EQ(Identity(Path("out.mxd")).mtime, output.mtime);
  EXPECT_EQ(Listing(), "a.mxd hard.mxd out.mxd");
  // A file that does change is replaced as a whole, as always.
  Write("b.mxd", kListShort);
  RunResult r = Run(ListArgs({"b.mxd"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Read("b.mxd"), kListLong);
}

TEST_F(ScratchModeTest, LineEndsAndByteOrderMarkAreKept) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"CR LF", "<vok>\r\n<ul><l/>one\r\n<l/>two\r\n</ul>\r\n</vok>\r\n",
       "<vok>\r\n<ul><li>one</li>\r\n<li>two</li>\r\n</ul>\r\n</vok>\r\n"},
      {"LF", "<vok>\n<ul><l/>one\n</ul>\n</vok>\n", "<vok>\n<ul><li>one</li>\n</ul>\n</vok>\n"},
      {"byte-order mark", bom + "<vok><ul><l/>one</ul></vok>\n",
       bom + "<vok><ul><li>one</li></ul></vok>\n"},
      {"both", bom + "<vok>\r\n<ul><l/>one</ul></vok>\r\n",
       bom + "<vok>\r\n<ul><li>one</li></ul></vok>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("a.mxd", c.input);
    RunResult r = Run(ListArgs({"a.mxd"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("a.mxd"), c.expected);
    // Converting back gives the source again, line ends and all.
    r = Run(ListArgs({"-m", "a.mxd"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Read("a.mxd"), c.input);
  }
}

// A directory named as a source stands for the .mxd files below it, in
// sorted order; links to directories are not followed.
TEST_F(ScratchModeTest, DirectoriesConvertTheDocumentsBelowThem) {
  MakeDir("docs");
  MakeDir("docs/b");
  MakeDir("elsewhere");
  Write("docs/b/x.mxd", kListShort);
  Write("docs/a.mxd", kListShort);
  Write("docs/c.mxd", kListShort);
  Write("docs/notes.txt", kListShort);
  Write("elsewhere/e.mxd", kListShort);
  ASSERT_EQ(symlink("../elsewhere", Path("docs/link").c_str()), 0);
  RunResult r = Run(ListArgs({"--verbose", "docs"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "vok: docs/a.mxd: converted\n"
            "vok: docs/b/x.mxd: converted\n"
            "vok: docs/c.mxd: converted\n"
            "vok: 3 files: 3 converted, 0 unchanged, 0 would change, 0 not converted, 0 failed\n");
  for (const char* name : {"docs/a.mxd", "docs/b/x.mxd", "docs/c.mxd"}) {
    EXPECT_EQ(Read(name), kListLong) << name;
  }
  EXPECT_EQ(Read("docs/notes.txt"), kListShort);
  EXPECT_EQ(Read("elsewhere/e.mxd"), kListShort);
  // Into an output directory, the layout is kept below it.
  MakeDir("out");
  Write("docs/a.mxd", kListShort);
  r = Run(ListArgs({"-o", "out", "docs"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("out/docs/a.mxd"), kListLong);
  EXPECT_EQ(Read("out/docs/b/x.mxd"), kListLong);
  EXPECT_EQ(Read("docs/a.mxd"), kListShort);
}

TEST_F(ScratchModeTest, VerboseSaysWhatHappenedToEachFile) {
  Write("short.mxd", kListShort);
  Write("long.mxd", kListLong);
  Write("bad.mxd", kWarningDocument);
  RunResult r = Run(ListArgs({"short.mxd", "long.mxd", "bad.mxd", "missing.mxd", "--verbose"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vok: short.mxd: converted\n"
            "vok: long.mxd: unchanged\n"
            "bad.mxd: Warning, on line 1: PIs are not allowed\n"
            "vok: bad.mxd: not converted: 1 problem\n"
            "vok: cannot read missing.mxd: No such file or directory\n"
            "vok: missing.mxd: failed\n"
            "vok: 4 files: 1 converted, 1 unchanged, 0 would change, 1 not converted, 1 failed\n");
  // One file: no summary.
  r = Run(ListArgs({"--verbose", "long.mxd"}));
  EXPECT_EQ(r.err, "vok: long.mxd: unchanged\n");
}

// A report file that names a document of the run would empty it.
TEST_F(ScratchModeTest, ReportFileNamingADocumentIsRefused) {
  MakeDir("out");
  Write("out/a.mxd", "old output");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"the source", {"-e", "a.mxd", "a.mxd"}},
      {"a later source", {"-e", "keep.mxd", "a.mxd", "keep.mxd"}},
      {"the source under another name", {"-e", "./a.mxd", "a.mxd"}},
      {"the output file", {"-e", "out.mxd", "-o", "out.mxd", "a.mxd"}},
      {"a file below the output directory", {"-e", "out/a.mxd", "-o", "out", "a.mxd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("a.mxd", kWarningDocument);
    Write("keep.mxd", kListShort);
    Write("out.mxd", "old");
    RunResult r = Run(ListArgs(c.args));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is also a document of this run"), std::string::npos) << r.err;
    EXPECT_EQ(Read("a.mxd"), kWarningDocument);
    EXPECT_EQ(Read("keep.mxd"), kListShort);
    EXPECT_EQ(Read("out.mxd"), "old");
    EXPECT_EQ(Read("out/a.mxd"), "old output");
  }
}

// SIGINT, SIGTERM and SIGHUP in the middle of a conversion remove its
// temporary files; the source stays whole. The run is caught mid-way by
// feeding it from a FIFO that is held open.
TEST_F(ScratchModeTest, InterruptsLeaveNoTemporaryFile) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0644), 0);
    Write("kept.mxd", kListShort);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(Path("").c_str()) != 0) _exit(125);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 2);
      execl(VOK_BINARY, VOK_BINARY, "-o", "out.mxd", "in.fifo", static_cast<char*>(nullptr));
      _exit(125);
    }
    ASSERT_GT(pid, 0);
    int fifo = open(Path("in.fifo").c_str(), O_WRONLY);  // waits for vok to read
    ASSERT_GE(fifo, 0);
    const std::string part = "<vok><ul><l/>one\n";
    ASSERT_EQ(write(fifo, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    // The output's temporary file stands beside it before the input ends.
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
      seen = Listing().find("out.mxd.vok-") != std::string::npos;
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen) << Listing();
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fifo);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(Listing(), "in.fifo kept.mxd");
    EXPECT_EQ(Read("kept.mxd"), kListShort);
    std::remove(Path("in.fifo").c_str());
  }
}

// The settings file's mistakes are told once, with their line numbers; the
// settings still load as the file says.
TEST_F(ScratchModeTest, SettingsFileMistakesAreReported) {
  Write("vok.ini",
        "[vokFullTaggingOptions]\n"
        "WikiSymbolConvert=no\n"
        "ListsConvert=nope\n"
        "TablesConvert=No\n"
        "[MyOptions]\n"
        "x=1\n"
        "[vokfulltaggingoptions]\n"
        "PairListsConvert=no\n"
        "[ShortTagContainers]\n"
        "steps=list\n");
  Write("a.mxd", kListShort);
  Write("b.mxd", kListShort);
  RunResult r = Run({"a.mxd", "b.mxd"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "vok.ini:2: WikiSymbolConvert is not an option of [vokFullTaggingOptions]; the line "
            "is ignored\n"
            "vok.ini:3: ListsConvert=nope: the value is neither yes nor no; ListsConvert is "
            "turned off\n"
            "vok.ini:5: [MyOptions] is not a section of vok.ini; its lines are ignored\n"
            "vok.ini:7: [vokfulltaggingoptions] must be written [vokFullTaggingOptions]: its "
            "lines set no option\n");
  // ListsConvert is off, as the file says.
  EXPECT_EQ(Read("a.mxd"), "<vok><ul><l/><p>one</p><l/><p>two</p></ul></vok>\n");
}

// A settings file saved with a byte-order mark still sets what its first
// section says; a line the reader cannot take is told, once per run.
TEST_F(ScratchModeTest, SettingsFileWithAByteOrderMarkAndAStrayLine) {
  Write("vok.ini", "\xEF\xBB\xBF[vokFullTaggingOptions]\nListsConvert=no\nAddPTagsInBlocks no\n");
  Write("a.mxd", kListShort);
  Write("b.mxd", kListShort);
  RunResult r = Run({"a.mxd", "b.mxd"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "vok.ini:3: the line is neither a [section] header, a ;comment nor key=value; it is "
            "ignored\n");
  EXPECT_EQ(Read("a.mxd"), "<vok><ul><l/><p>one</p><l/><p>two</p></ul></vok>\n");
}

}  // namespace
