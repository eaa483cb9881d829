// A source saved anew while vok converts it keeps the new text. The driver's
// hook runs at the one moment that matters, after the conversion is complete
// and before it would take the source's place, so the race is met every time.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "documents.h"
#include "driver.h"
#include "gtest/gtest.h"
#include "support.h"

namespace {

// Runs the driver in this process, in dir, with the hook; returns the exit
// status and what it wrote on standard error.
int RunInProcess(const std::string& dir, std::vector<std::string> args, const VokHooks& hooks,
                 std::string* err) {
  args.insert(args.begin(), "vok");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr || chdir(dir.c_str()) != 0) return -1;
  testing::internal::CaptureStderr();
  int status = VokMain(static_cast<int>(args.size()), argv.data(), hooks);
  *err = testing::internal::GetCapturedStderr();
  if (chdir(here) != 0) return -1;
  return status;
}

TEST(ChangedSourceTest, SourceChangedDuringItsConversionIsLeftAsItIs) {
  const std::string kEdited = "<vok><ul><l/>ONE<l/>TWO</ul></vok>\n";  // same size
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> edit;
    int status;
    std::string left;  // the source afterwards; empty: removed
  };
  const Case cases[] = {
      {"nothing happens: converted", [](const std::string&) {}, 0, kListLong},
      {"rewritten in place, same size",
       [&](const std::string& path) { ASSERT_TRUE(vt::WriteFile(path, kEdited)); }, 1, kEdited},
      {"saved as a new file renamed over it",
       [&](const std::string& path) {
         ASSERT_TRUE(vt::WriteFile(path + ".new", kEdited));
         ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
       },
       1, kEdited},
      {"removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt::ScratchDir dir;
    ASSERT_TRUE(dir.Write("a.mxd", kListShort));
    VokHooks hooks;
    int calls = 0;
    hooks.beforeReplace = [&](const std::string& name) {
      ++calls;
      EXPECT_EQ(name, "a.mxd");
      c.edit(dir.Path(name));
    };
    std::string err;
    std::vector<std::string> args = Args(AllConversionsOff(), {"-sl", "a.mxd"});
    EXPECT_EQ(RunInProcess(dir.path(), args, hooks, &err), c.status);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(err, c.status == 0 ? ""
                                 : "vok: a.mxd: changed while it was being converted; "
                                   "left as it is\n");
    EXPECT_EQ(dir.Read("a.mxd"), c.left);
    // No temporary file is left beside it.
    std::string names;
    if (DIR* d = opendir(dir.path().c_str())) {
      while (dirent* e = readdir(d)) names += std::string(e->d_name) + " ";
      closedir(d);
    }
    EXPECT_EQ(names.find(".vok-"), std::string::npos) << names;
  }
}

// In a run over several files the sources are looked at right before each
// rename, not when each conversion is done: with one worker, a.mxd and
// b.mxd are converted first and renamed together, so b.mxd, saved while
// a.mxd takes its place, must still be kept.
TEST(ChangedSourceTest, EachFileOfABatchIsLookedAtRightBeforeItsRename) {
  const std::string kEdited = "<vok><ul><l/>ONE<l/>TWO</ul></vok>\n";
  vt::ScratchDir dir;
  for (const char* name : {"a.mxd", "b.mxd", "c.mxd"}) ASSERT_TRUE(dir.Write(name, kListShort));
  VokHooks hooks;
  hooks.beforeReplace = [&](const std::string& name) {
    // In the worker process: what it does shows in the files alone.
    if (name == "a.mxd") vt::WriteFile(dir.Path("b.mxd"), kEdited);
  };
  std::string err;
  std::vector<std::string> args =
      Args(AllConversionsOff(), {"-j", "1", "--verbose", "-sl", "a.mxd", "b.mxd", "c.mxd"});
  EXPECT_EQ(RunInProcess(dir.path(), args, hooks, &err), 1);
  EXPECT_EQ(err,
            "vok: a.mxd: converted\n"
            "vok: b.mxd: changed while it was being converted; left as it is\n"
            "vok: b.mxd: failed\n"
            "vok: c.mxd: converted\n"
            "vok: 3 files: 2 converted, 0 unchanged, 0 would change, 0 not converted, 1 failed\n");
  EXPECT_EQ(dir.Read("a.mxd"), kListLong);
  EXPECT_EQ(dir.Read("b.mxd"), kEdited);
  EXPECT_EQ(dir.Read("c.mxd"), kListLong);
}

}  // namespace
