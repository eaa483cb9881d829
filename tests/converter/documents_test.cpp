// Whole documents: the minimized documents of the corpus convert to
// well-formed full-tagged documents, and the full-tagged form survives a
// round trip through minimizing.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert_helper.h"

namespace {

// Lists the .mxd files of VOK_TEST_DATA_DIR, sorted so the files run in the same order each time.
// A name must be longer than its four-byte suffix. A directory that does not open gives an empty
// list, which CorpusIsThere then fails by asking for at least three files.
std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  DIR* dir = opendir(VOK_TEST_DATA_DIR);
  if (dir == nullptr) return files;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mxd") == 0) {
      files.push_back(std::string(VOK_TEST_DATA_DIR) + "/" + name);
    }
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Documents, CorpusIsThere) {
  EXPECT_GE(CorpusFiles().size(), 3u);
}

TEST(Documents, FullFormSurvivesARoundTrip) {
  SettingsStore settings;
  settings.LoadDefaults();
  for (const std::string& path : CorpusFiles()) {
    SCOPED_TRACE(path);
    Conversion full = Convert(vt::ReadFile(path), Direction::kFull, settings);
    EXPECT_EQ(full.warnings, "");
    EXPECT_EQ(XmlProblem(full.output), "");
    Conversion minimized = Convert(full.output, Direction::kMinimize, settings);
    EXPECT_EQ(minimized.warnings, "");
    EXPECT_EQ(XmlProblem(minimized.output), "");
    // The second full pass must give back the first one's output byte for byte, so minimizing may
    // drop nothing that full tagging wrote.
    Conversion again = Convert(minimized.output, Direction::kFull, settings);
    EXPECT_EQ(again.output, full.output);
  }
}

}  // namespace
