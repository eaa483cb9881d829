/*
 * Gathers every .mxd file found below the converter and driver data directories under
 * VOK_SOURCE_DIR, each read whole, then appends a few made-up documents that only a library caller
 * would hand over.
 */
#include "library_documents.h"

#include <algorithm>
#include <filesystem>

#include "support.h"

std::vector<Document> LibraryDocuments() {
  std::vector<Document> docs;
  for (const char* dir : {"/tests/converter/data", "/tests/driver/data"}) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::string(VOK_SOURCE_DIR) + dir)) {
      if (entry.is_regular_file() && entry.path().extension() == ".mxd") {
        docs.push_back({entry.path().string(), vt::ReadFile(entry.path().string())});
      }
    }
  }
  // Sorting by path gives a fixed order whatever the directory walk yields, and the made-up
  // documents always come after it.
  std::sort(docs.begin(), docs.end(),
            [](const Document& a, const Document& b) { return a.name < b.name; });
  std::string many = "<vok>";  // more warnings than the report shows
  for (int i = 0; i < 120; ++i) many += "<?pi?>";
  many += "<ul><l/>x</ul></vok>";
  // The utf-16 document holds zero bytes, so it is built with an explicit length of six; a plain
  // literal would stop at the first zero.
  const std::vector<Document> made = {
      {"empty", ""},
      {"problems", "<vok><ul><l/>a <b>b</ul><p>c</vok>"},
      {"crlf", "<vok>\r\n<ul><l/>a\r\n<l/>b *c*</ul>\r\n</vok>\r\n"},
      {"utf-16", std::string("\xFF\xFE<\0v\0", 6)},
      {"many warnings", many},
      {"switch attribute", "<vok switch=\"nomin\"><ul><li><p>x</p></li></ul></vok>"},
      {"not rooted in vok", "<doc><p>One\n\nTwo</p></doc>"},
  };
  docs.insert(docs.end(), made.begin(), made.end());
  return docs;
}
