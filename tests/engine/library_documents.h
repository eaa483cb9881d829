// The documents the library tests convert: every document of the converter
// and driver corpora, and a few that only a library caller hands over.
#ifndef VOK_TESTS_ENGINE_LIBRARY_DOCUMENTS_H
#define VOK_TESTS_ENGINE_LIBRARY_DOCUMENTS_H

#include <string>
#include <vector>

struct Document {
  std::string name;
  std::string bytes;
};

std::vector<Document> LibraryDocuments();

#endif  // VOK_TESTS_ENGINE_LIBRARY_DOCUMENTS_H
