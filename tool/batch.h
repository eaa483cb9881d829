// Replacements made durable together. Each converted file is first written
// whole to a temporary file beside its target; a batch then flushes all of
// them at once, renames each over its target and flushes each directory it
// touched once. A crash at any moment leaves every target wholly old or
// wholly new, as with a flush per file, but the waits for the disk are paid
// once per batch instead of twice per file.
#ifndef VOK_CONVERTER_BATCH_H
#define VOK_CONVERTER_BATCH_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files.h"

// A finished temporary file (written, closed with TempFile::Finish without
// its own flush) waiting to take its target's place.
struct Replacement {
  std::unique_ptr<TempFile> temp;
  std::string target;    // the file it replaces or makes, links resolved
  std::string shown;     // the target's name in messages
  bool inPlace = false;  // it replaces the source document itself
  std::size_t tag = 0;   // the caller's: which file of the run it is
  // Asked right before the rename, when set: false leaves the target as it
  // is (the file it was made from has changed since) and drops the
  // temporary file.
  std::function<bool()> mayReplace = nullptr;
};

// What became of a replacement.
struct Settled {
  Replacement entry;
  int error = 0;              // 0: in place and durable
  bool renameFailed = false;  // the data was safe, only the rename failed
  bool refused = false;       // mayReplace said no; the target is untouched
};

class DurableBatch {
 public:
  // Files kept waiting before a commit is due; also bounds the temporary
  // files the interrupt cleanup has to know at once.
  static constexpr std::size_t kMaxFiles = 1024;

  void Add(Replacement entry) { entries_.push_back(std::move(entry)); }
  bool Empty() const { return entries_.empty(); }
  bool Full() const { return entries_.size() >= kMaxFiles; }

  // Flushes every waiting file to the disk, then renames each whose flush
  // succeeded (and that mayReplace allows) over its target, then flushes
  // each directory that received a rename. Returns the entries in the order
  // they were added; the batch is empty again.
  std::vector<Settled> Commit();

 private:
  std::vector<Replacement> entries_;
};

// Writes the message for a replacement that failed, on standard error. A
// document whose rename failed after its data was safe keeps its temporary
// file, which the message names, as the only copy of the conversion.
void ReportSettledFailure(Settled& settled);

#endif  // VOK_CONVERTER_BATCH_H
