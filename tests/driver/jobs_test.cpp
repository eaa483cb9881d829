// Runs over many files: any number of workers gives the same files, the
// same messages in the same order, the same report file and the same exit
// status; --diff shows exactly the change a conversion would make; an
// interrupted run leaves each file wholly old or wholly new and no
// temporary file.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "documents.h"
#include "vok_runner.h"

namespace {

// Every file below dir (directories walked, symbolic links not followed),
// by path, with its content; a FIFO counts as "(fifo)".
void Snapshot(const std::string& dir, const std::string& prefix,
              std::map<std::string, std::string>& files) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Snapshot(path, prefix + name + "/", files);
    } else {
      files[prefix + name] = S_ISFIFO(st.st_mode) ? "(fifo)" : vt::ReadFile(path);
    }
  }
  closedir(d);
}

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  Snapshot(dir, "", files);
  return files;
}

class ScratchJobsTest : public ScratchTest {
 protected:
  // A tree with a bit of everything a run can meet: documents that change,
  // that are already as they would come out, that have problems; a FIFO; a
  // directory without documents.
  void Populate(const std::string& root) {
    const char* const kinds[] = {kListShort, kListLong, kWarningDocument, kTableShort};
    MakeDir(root);
    MakeDir(root + "/docs");
    MakeDir(root + "/docs/sub");
    MakeDir(root + "/empty");
    for (int i = 0; i < 40; ++i) {
      const std::string dir = root + (i % 3 == 0 ? "/docs/sub/" : "/docs/");
      Write(dir + "f" + std::to_string(10 + i) + ".mxd", kinds[i % 4]);
    }
    Write(root + "/min.mxd", kListLong);
    ASSERT_EQ(mkfifo(Path(root + "/pipe.mxd").c_str(), 0644), 0);
  }
};

TEST_F(ScratchJobsTest, AnyNumberOfWorkersGivesTheSameRun) {
  RunResult first;
  std::map<std::string, std::string> firstTree;
  for (const char* jobs : {"1", "2", "5"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const std::string root = std::string("j") + jobs;
    Populate(root);
    RunOptions options;
    options.cwd = Path(root);
    RunResult r =
        Run(Args(AllConversionsOff(), {"-j", jobs, "--verbose", "-e", "report.txt", "-sl", "docs",
                                       "pipe.mxd", "-st", "-m", "min.mxd", "-f", "empty"}),
            options);
    std::map<std::string, std::string> tree = Snapshot(Path(root));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(tree["report.txt"].find(kWarningLine), std::string::npos);
    EXPECT_EQ(r.err.rfind("vok: docs/f11.mxd: unchanged\n"
                          "vok: docs/f12.mxd: not converted: 1 problem\n",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("vok: empty: no .mxd file in this directory\n"
                         "vok: 43 files: 11 converted, 20 unchanged, 0 would change, "
                         "10 not converted, 2 failed\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(tree["min.mxd"], kListShort);
    EXPECT_EQ(tree["docs/sub/f10.mxd"], kListLong);
    if (first.status == -1) {
      first = r;
      firstTree = tree;
      continue;
    }
    EXPECT_EQ(r.status, first.status);
    EXPECT_EQ(r.out, first.out);
    EXPECT_EQ(r.err, first.err);
    EXPECT_EQ(tree, firstTree);
  }
}

TEST_F(ScratchJobsTest, NumberOfWorkersIsCheckedFirst) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"-j N", {"-j", "2", "a.mxd"}, 0},
      {"glued on", {"-j3", "a.mxd"}, 0},
      {"--jobs N", {"--jobs", "4", "a.mxd"}, 0},
      {"--jobs=N", {"--jobs=2", "a.mxd"}, 0},
      {"more than there are files", {"-j", "9999", "a.mxd"}, 0},
      {"zero", {"-j", "0", "a.mxd"}, 2},
      {"not a number", {"-j", "x", "a.mxd"}, 2},
      {"a sign", {"--jobs=-1", "a.mxd"}, 2},
      {"trailing letters", {"-j2x", "a.mxd"}, 2},
      {"no value", {"a.mxd", "-j"}, 2},
      {"unknown long option", {"--jobsx", "a.mxd"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("a.mxd", kListShort);
    RunResult r = Run(Args(Args(AllConversionsOff(), {"-sl"}), c.args));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(Read("a.mxd"), c.status == 0 ? kListLong : kListShort);
    if (c.status == 2) {
      EXPECT_NE(r.err.find("Try 'vok --help'"), std::string::npos) << r.err;
    }
  }
}

// Files that touch the same file are converted one after the other, as
// they were named, however many workers there are.
TEST_F(ScratchJobsTest, FilesTouchingTheSameFileKeepTheirOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
    const char* file;  // a file to look at once the run is over, if any
    std::string out;   // what it holds then
  };
  const Case cases[] = {
      {"a source named twice",
       {"a.mxd", "b.mxd", "a.mxd"},
       "vok: a.mxd: converted\nvok: b.mxd: converted\nvok: a.mxd: unchanged\n"
       "vok: 3 files: 2 converted, 1 unchanged, 0 would change, 0 not converted, 0 failed\n",
       nullptr,
       ""},
      // c.mxd is read only after a.mxd's conversion has been written to it.
      {"an output that is another source",
       {"-o", "c.mxd", "a.mxd", "-o", "out/", "c.mxd", "b.mxd"},
       "vok: a.mxd: converted\nvok: c.mxd: converted\nvok: b.mxd: converted\n"
       "vok: 3 files: 3 converted, 0 unchanged, 0 would change, 0 not converted, 0 failed\n",
       "out/c.mxd",
       kListLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("a.mxd", kListShort);
    Write("b.mxd", kListShort);
    Write("c.mxd", kTableShort);
    RunResult r =
        Run(Args(AllConversionsOff(), Args({"-j", "4", "-sl", "-st", "--verbose"}, c.args)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    if (c.file != nullptr) {
      EXPECT_EQ(Read(c.file), c.out);
    }
  }
}

// Report lines caught in the workers are written by vok itself in the order
// of the files, with everything a report file does in a run of one file:
// emptied only when a line comes, the given stream for /dev/stdout, a
// failure to write told and counted.
TEST_F(ScratchJobsTest, ReportFilesWrittenInOrderFromWorkers) {
  const std::string lines =
      std::string("a.mxd: ") + kWarningLine + "\nb.mxd: " + kWarningLine + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;   // after "log\n", which standard output holds before
    std::string err;   // likewise for standard error
    std::string kept;  // k.log afterwards (it holds "keep\n" before)
  };
  const Case cases[] = {
      {"a file written to", {"-e", "k.log", "a.mxd", "clean.mxd", "b.mxd"}, 0, "", "", lines},
      {"a file nothing is written to", {"-e", "k.log", "clean.mxd", "c.mxd"}, 0, "", "", "keep\n"},
      {"one file under two names", {"-e", "k.log", "a.mxd", "-e", "./k.log", "b.mxd"}, 0, "", "", lines},
      {"standard output",
       {"-e", "/dev/stdout", "a.mxd", "clean.mxd", "b.mxd"},
       0,
       lines,
       "",
       "keep\n"},
      // The lines of a file come before what it prints, as in a run of one.
      {"standard output, checking",
       {"--check", "-e", "/dev/stdout", "a.mxd", "b.mxd"},
       1,
       std::string("a.mxd: ") + kWarningLine + "\na.mxd\nb.mxd: " + kWarningLine + "\nb.mxd\n",
       "",
       "keep\n"},
      {"a full device",
       {"-e", "/dev/full", "a.mxd", "b.mxd"},
       1,
       "",
       "vok: cannot write /dev/full: No space left on device\n",
       "keep\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("a.mxd", kWarningDocument);
    Write("b.mxd", kWarningDocument);
    Write("clean.mxd", kListLong);
    Write("c.mxd", kListLong);
    Write("k.log", "keep\n");
    RunOptions options;
    options.appendStreams = true;
    options.outBefore = options.errBefore = "log\n";
    RunResult r =
        Run(Args(AllConversionsOff(), Args({"-j", "2", "--force", "-sl"}, c.args)), options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "log\n" + c.out);
    EXPECT_EQ(r.err, "log\n" + c.err);
    EXPECT_EQ(Read("k.log"), c.kept);
  }
}

// A document's line ends are taken from its first line, wherever in the
// file that line ends: within the block first read of it, right at that
// block's end, or beyond it. Converting and minimizing again gives the
// source back, line ends and all.
TEST_F(ScratchJobsTest, FirstLineEndFoundWhereverItLies) {
  const std::size_t kBlock = 4096;  // what is first read of a document
  struct Case {
    const char* name;
    std::size_t firstLine;  // bytes before the first line's end
    const char* end;
  };
  const Case cases[] = {
      {"short, CR LF", 20, "\r\n"},
      {"short, LF", 20, "\n"},
      {"CR last in the block, LF after it", kBlock - 1, "\r\n"},
      {"LF first after the block", kBlock, "\n"},
      {"CR LF after the block", kBlock + 500, "\r\n"},
      {"LF three blocks on", 3 * kBlock + 9, "\n"},
  };
  MakeDir("docs");
  std::vector<std::string> sources;
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    const std::string start = "<vok><!--";
    const std::string line = start + std::string(c.firstLine - start.size() - 3, 'x') + "-->";
    sources.push_back(line + c.end + "<ul><l/>one" + c.end + "<l/>two</ul></vok>" + c.end);
    Write("docs/f" + std::to_string(i) + ".mxd", sources.back());
  }
  const std::vector<std::string> switches = Args(AllConversionsOff(), {"-sl", "-j", "2"});
  RunResult r = Run(Args(switches, {"docs"}));
  EXPECT_EQ(r.status, 0) << r.err;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string converted = Read("docs/f" + std::to_string(i) + ".mxd");
    EXPECT_NE(converted.find(std::string("<li>one</li>") + cases[i].end), std::string::npos);
  }
  r = Run(Args(switches, {"-m", "docs"}));
  EXPECT_EQ(r.status, 0) << r.err;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(Read("docs/f" + std::to_string(i) + ".mxd"), sources[i]);
  }
}

// --diff writes nothing, and what it prints turns the tree into the one a
// conversion makes.
TEST_F(ScratchJobsTest, DiffAppliesToGiveTheConvertedTree) {
  auto populate = [this](const std::string& root) {
    MakeDir(root);
    MakeDir(root + "/docs");
    Write(root + "/docs/a.mxd", kListShort);
    Write(root + "/docs/b.mxd", kListLong);
    Write(root + "/docs/crlf.mxd", "<vok><ul><l/>one\r\n<l/>two</ul></vok>\r\n");
    Write(root + "/docs/no-end.mxd", "<vok>\n<ul><l/>x</ul></vok>");
    Write(root + "/docs/problem.mxd", kWarningDocument);
  };
  const std::vector<std::string> switches = Args(AllConversionsOff(), {"-sl"});
  populate("converted");
  RunOptions inConverted;
  inConverted.cwd = Path("converted");
  EXPECT_EQ(Run(Args(switches, {"docs"}), inConverted).status, 1);  // problem.mxd

  populate("patched");
  RunOptions inPatched;
  inPatched.cwd = Path("patched");
  const std::map<std::string, std::string> before = Snapshot(Path("patched"));
  RunResult r = Run(Args(switches, {"--diff", "./docs"}), inPatched);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Snapshot(Path("patched")), before) << "--diff writes nothing";
  EXPECT_EQ(r.out.rfind("--- a/docs/a.mxd\n+++ b/docs/a.mxd\n@@ -1 +1 @@\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("docs/b.mxd"), std::string::npos) << "an unchanged file shows nothing";
  EXPECT_EQ(r.out.find("docs/problem.mxd"), std::string::npos);
  EXPECT_NE(r.out.find("\\ No newline at end of file\n"), std::string::npos);
  EXPECT_EQ(r.err, "./docs/problem.mxd: " + std::string(kWarningLine) +
                       "\nvok: ./docs/problem.mxd: not converted: 1 problem\n");

  Write("patched/change.diff", r.out);
  RunResult patch =
      RunTool("/bin/sh", {"-c", "patch -p1 --quiet --batch < change.diff"}, inPatched);
  ASSERT_EQ(patch.status, 0) << patch.out << patch.err;
  unlink(Path("patched/change.diff").c_str());
  EXPECT_EQ(Snapshot(Path("patched")), Snapshot(Path("converted")));

  // Nothing left to change: no diff, success.
  r = Run(Args(switches, {"--diff", "docs/a.mxd", "docs/crlf.mxd"}), inConverted);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

// The order of the system calls that make a batch durable, as strace sees
// them: a temporary file is flushed after it was made and before it is
// renamed, its directory is flushed after the rename, and only then does
// the run say the file was converted.
TEST_F(ScratchJobsTest, FlushesComeBeforeRenamesAndReports) {
  struct Event {
    int pid;
    std::string call, args;
  };
  MakeDir("t");
  for (int d = 0; d < 3; ++d) {
    MakeDir("t/d" + std::to_string(d));
    for (int f = 0; f < 8; ++f) {
      Write("t/d" + std::to_string(d) + "/f" + std::to_string(f) + ".mxd", kListShort);
    }
  }
  std::vector<std::string> args = {
      "-f",      "-qq", "-o", Path("trace.txt"), "-e", "trace=openat,syncfs,fsync,rename,write",
      VOK_BINARY};
  for (const std::string& a : Args(AllConversionsOff(), {"-j", "2", "-sl", "--verbose", "t"})) {
    args.push_back(a);
  }
  RunResult r = RunTool("/usr/bin/strace", args);
  if (r.status != 0 || !Exists("trace.txt")) GTEST_SKIP() << "strace cannot run here: " << r.err;
  ASSERT_EQ(Read("t/d0/f0.mxd"), kListLong);

  // One event per call, where it starts; a flush counts where it ends.
  std::vector<Event> events;
  std::istringstream lines(Read("trace.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    Event e;
    std::string rest;
    in >> e.pid;
    std::getline(in >> std::ws, rest);
    if (rest.compare(0, 5, "<... ") == 0) {
      e.call = rest.substr(5, rest.find(' ', 5) - 5);
      if (e.call != "fsync" && e.call != "syncfs") continue;
    } else {
      e.call = rest.substr(0, rest.find('('));
      const bool flush = e.call == "fsync" || e.call == "syncfs";
      if (flush && rest.find("<unfinished") != std::string::npos) continue;
    }
    e.args = rest;
    events.push_back(e);
  }
  auto find = [&](std::size_t from, int pid, const std::string& call, const std::string& text) {
    for (std::size_t i = from; i < events.size(); ++i) {
      if ((pid == 0 || events[i].pid == pid) && events[i].call == call &&
          events[i].args.find(text) != std::string::npos) {
        return i;
      }
    }
    return events.size();
  };
  int renames = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].call != "rename") continue;
    ++renames;
    const Event& rename = events[i];
    const std::size_t from = rename.args.find('"') + 1;
    const std::string temp = rename.args.substr(from, rename.args.find('"', from) - from);
    const std::string target = temp.substr(0, temp.find(".vok-"));
    const std::string dir = target.substr(0, target.rfind('/'));
    SCOPED_TRACE(target);
    const std::size_t made = find(0, rename.pid, "openat", "\"" + temp + "\"");
    ASSERT_LT(made, i);
    std::size_t flushed =
        std::min(find(made, rename.pid, "fsync", ""), find(made, rename.pid, "syncfs", ""));
    EXPECT_LT(flushed, i) << "renamed before its data was flushed";
    const std::size_t dirOpened =
        find(i, rename.pid, "openat", "\"" + dir + "\", O_RDONLY|O_CLOEXEC|O_DIRECTORY");
    const std::size_t dirFlushed = find(dirOpened, rename.pid, "fsync", "");
    EXPECT_LT(dirFlushed, events.size()) << "directory not flushed after the rename";
    const std::size_t told = find(0, 0, "write", "vok: " + target + ": converted");
    EXPECT_LT(dirFlushed, told) << "reported converted before it was durable";
  }
  EXPECT_EQ(renames, 24);
}

// An interrupt in the middle of a parallel run over a large tree, sent once
// the first batch has landed: every document is either as it was or fully
// converted, and no temporary file is left.
TEST_F(ScratchJobsTest, InterruptLeavesEveryFileWholeAndNoTemporaryFile) {
  std::string before = "<vok><ul>";
  for (int i = 0; i < 300; ++i) before += "<l/>item " + std::to_string(i) + "\n";
  before += "</ul></vok>\n";
  Write("sample.mxd", before);
  ASSERT_EQ(Run(Args(AllConversionsOff(), {"-sl", "sample.mxd"})).status, 0);
  const std::string after = Read("sample.mxd");
  ASSERT_NE(after, before);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const std::string root = "tree" + std::to_string(sig);
    MakeDir(root);
    for (int d = 0; d < 10; ++d) {
      MakeDir(root + "/d" + std::to_string(d));
      for (int f = 0; f < 100; ++f) {
        Write(root + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".mxd", before);
      }
    }
    std::vector<std::string> args = Args(AllConversionsOff(), {"-j", "3", "-sl", root});
    args.insert(args.begin(), VOK_BINARY);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(Path(".").c_str()) == 0) execv(VOK_BINARY, argv.data());
      _exit(127);
    }
    // The first file of the first chunk is in place once its batch is.
    const std::string first = root + "/d0/f0.mxd";
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (Read(first) == after) {
        kill(pid, sig);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        break;
      }
      usleep(2000);
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be interrupted";
    EXPECT_EQ(WTERMSIG(status), sig);
    std::size_t converted = 0, total = 0;
    for (const auto& file : Snapshot(Path(root))) {
      ++total;
      ASSERT_EQ(file.first.find(".vok-"), std::string::npos) << "temporary file left";
      ASSERT_TRUE(file.second == before || file.second == after) << file.first;
      converted += file.second == after;
    }
    EXPECT_EQ(total, 1000u);
    EXPECT_GT(converted, 0u);
    EXPECT_LT(converted, total) << "interrupted halfway, so some files are still old";
  }
}

}  // namespace
