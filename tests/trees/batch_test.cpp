// The durable batch: files take their targets' places only after the batch
// is committed, a failed rename keeps the only copy and names it, and the
// interrupt cleanup finds every temporary file that several threads made at
// once. Also the file pieces beneath it: temporary files that gather their
// bytes, and the walk that lists a tree's documents.
#include "batch.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "gtest/gtest.h"
#include "support.h"

namespace {

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

std::unique_ptr<TempFile> Written(const std::string& target, const std::string& content) {
  auto temp = std::make_unique<TempFile>();
  EXPECT_TRUE(temp->CreateBeside(target));
  temp->Sink().Write(content.data(), content.size());
  EXPECT_EQ(temp->Finish(0640, nullptr, false), 0);
  return temp;
}

TEST(DurableBatch, CommitPutsEveryFileInPlace) {
  vt::ScratchDir dir;
  ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.Path("taken").c_str(), 0700), 0);
  ASSERT_TRUE(dir.Write("a.mxd", "old a"));
  DurableBatch batch;
  struct Case {
    std::string target, content;
    bool inPlace;
  };
  const Case cases[] = {
      {dir.Path("a.mxd"), "new a", true},
      {dir.Path("sub/b.mxd"), "new b", false},
      {dir.Path("taken"), "cannot go over a directory", true},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    batch.Add({Written(c.target, c.content), c.target, "shown", c.inPlace, i});
  }
  EXPECT_EQ(dir.Read("a.mxd"), "old a") << "nothing moves before the commit";
  std::vector<Settled> settled = batch.Commit();
  EXPECT_TRUE(batch.Empty());
  ASSERT_EQ(settled.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(settled[i].entry.tag, i);
  EXPECT_EQ(settled[0].error, 0);
  EXPECT_EQ(settled[1].error, 0);
  EXPECT_EQ(dir.Read("a.mxd"), "new a");
  EXPECT_EQ(dir.Read("sub/b.mxd"), "new b");
  struct stat st;
  ASSERT_EQ(stat(dir.Path("sub/b.mxd").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  ASSERT_NE(settled[2].error, 0);
  EXPECT_TRUE(settled[2].renameFailed);
  const std::string kept = settled[2].entry.temp->Path();
  ReportSettledFailure(settled[2]);
  settled.clear();
  EXPECT_EQ(vt::ReadFile(kept), "cannot go over a directory") << "the only copy stays";
  unlink(kept.c_str());
  EXPECT_EQ(Names(dir.path()).size(), 3u) << "no other temporary file is left";
}

// A failed flush leaves the target alone and the temporary file goes.
TEST(DurableBatch, UnflushedFileNeverReplaces) {
  vt::ScratchDir dir;
  ASSERT_TRUE(dir.Write("a.mxd", "old"));
  DurableBatch batch;
  auto temp = Written(dir.Path("a.mxd"), "new");
  unlink(temp->Path().c_str());  // nothing left to flush or rename
  batch.Add({std::move(temp), dir.Path("a.mxd"), "a.mxd", true, 0});
  std::vector<Settled> settled = batch.Commit();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_NE(settled[0].error, 0);
  EXPECT_FALSE(settled[0].renameFailed);
  EXPECT_EQ(dir.Read("a.mxd"), "old");
}

// A temporary file beside its target gathers what it is given: every piece
// reaches the file, in order, by Finish, whether pieces fill the gathered
// bytes exactly, pass them, or are larger on their own.
TEST(TempFile, GatheredPiecesReachTheFileWhole) {
  vt::ScratchDir dir;
  const std::size_t kHold = 1 << 16;
  struct Case {
    const char* name;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"one small piece", {99}},
      {"pieces that fill the hold exactly", {kHold - 1, 1, 5}},
      {"a piece that passes the hold", {10, kHold, 3}},
      {"a piece larger than the hold first", {3 * kHold + 7, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected;
    TempFile temp;
    ASSERT_TRUE(temp.CreateBeside(dir.Path("a.mxd")));
    for (std::size_t size : c.pieces) {
      std::string piece;
      for (std::size_t i = 0; i < size; ++i) {
        piece += static_cast<char>('a' + (expected.size() + i) % 23);
      }
      temp.Sink().Write(piece.data(), piece.size());
      expected += piece;
    }
    const std::string path = temp.Path();
    ASSERT_EQ(temp.Finish(0600, nullptr, false), 0);
    EXPECT_EQ(vt::ReadFile(path), expected);
  }
}

// A write the file refuses while its bytes were gathered is told by Finish.
TEST(TempFile, GatheredWriteFailureIsToldByFinish) {
  vt::ScratchDir dir;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Files of this process may not grow past 100 bytes: writing more
    // fails with EFBIG once the signal for it is ignored.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    TempFile temp;
    if (!temp.CreateBeside(dir.Path("a.mxd"))) _exit(3);
    const std::string bytes(500, 'x');
    temp.Sink().Write(bytes.data(), bytes.size());
    _exit(temp.Finish(0600, nullptr, false) == EFBIG ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The walk takes each entry's kind from the listing where it can, and must
// come to what a look at every entry gives.
TEST(FindDocuments, ListsWhatALookAtEachEntryWould) {
  vt::ScratchDir dir;
  for (const char* d : {"t", "t/sub", "t/.hidden", "t/out", "elsewhere"}) {
    ASSERT_EQ(mkdir(dir.Path(d).c_str(), 0700), 0) << d;
  }
  for (const char* f : {"t/a.mxd", "t/notes.txt", "t/sub/b.mxd", "t/.hidden/c.mxd", "t/out/d.mxd",
                        "t/.e.mxd", "elsewhere/f.mxd", "elsewhere/g.mxd"}) {
    ASSERT_TRUE(dir.Write(f, "<vok/>\n")) << f;
  }
  ASSERT_EQ(mkfifo(dir.Path("t/pipe.mxd").c_str(), 0600), 0);
  struct Link {
    const char* from;
    const char* to;
  };
  const Link links[] = {
      {"t/link.mxd", "../elsewhere/f.mxd"},  // a link to a document counts
      {"t/dir.mxd", "../elsewhere"},         // a link to a folder does not
      {"t/gone.mxd", "nothing-there.mxd"},   // nor does a link to nothing
      {"t/linked", "../elsewhere"},          // and a folder's link is not followed
      {"t/text", "../elsewhere/g.mxd"},      // nor is a link without the ending
  };
  for (const Link& l : links) ASSERT_EQ(symlink(l.to, dir.Path(l.from).c_str()), 0) << l.from;
  struct Case {
    const char* name;
    std::string skip;
    std::vector<std::string> expected;
  };
  const std::string t = dir.Path("t");
  const Case cases[] = {
      {"nothing skipped", "",
       {t + "/.e.mxd", t + "/a.mxd", t + "/link.mxd", t + "/out/d.mxd", t + "/pipe.mxd",
        t + "/sub/b.mxd"}},
      {"the output folder skipped", t + "/out",
       {t + "/.e.mxd", t + "/a.mxd", t + "/link.mxd", t + "/pipe.mxd", t + "/sub/b.mxd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FoundDocument> found;
    ASSERT_EQ(FindDocuments(t, found, c.skip), 0);
    std::vector<std::string> paths;
    for (const FoundDocument& f : found) {
      EXPECT_EQ(f.error, 0) << f.path;
      paths.push_back(f.path);
    }
    EXPECT_EQ(paths, c.expected);
  }
}

// Threads register temporary files at the same moment; an interrupt then
// removes every one of them.
TEST(DurableBatch, InterruptRemovesTemporaryFilesOfEveryThread) {
  vt::ScratchDir dir;
  const int kThreads = 4, kPerThread = DurableBatch::kMaxFiles / kThreads;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallInterruptCleanup();
    std::vector<std::vector<std::unique_ptr<TempFile>>> held(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          auto temp = std::make_unique<TempFile>();
          if (!temp->CreateBeside(dir.Path("t" + std::to_string(t) + ".mxd"))) _exit(3);
          held[t].push_back(std::move(temp));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    raise(SIGINT);
    _exit(4);  // not reached: the signal ends the process
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>());
}

}  // namespace
