// Where one conversion goes: the source itself (replaced in place), a file
// or a directory named by -o, standard output, or a device; the chain of
// sinks the engine writes through on its way there; and how the finished
// output reaches it: a spool sent on, or a complete temporary file beside
// the target that a batch renames over it.
#ifndef VOK_TOOL_DESTINATIONS_H
#define VOK_TOOL_DESTINATIONS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "batch.h"
#include "files.h"
#include "sink.h"

struct Destination {
  enum Kind {
    kInPlace,  // replaces the source
    kFile,     // a regular file other than the source, existing or new
    kDirect,   // something else (a device, a FIFO): written as it is
    kStandardOutput,
  } kind = kInPlace;
  std::string target;       // the file written, links resolved
  std::string shown;        // its name in messages, as the user gave it
  bool exists = false;      // kFile: the file is there already
  struct stat status = {};  // of the existing target
};

// Chooses where the conversion of source (null: standard input), named
// shown in messages, goes when output is the -o value in force (null: no
// -o). makesDirectory: the run writes into output as a directory although
// nothing of that name exists yet; it is made here. False, with the reason
// told, when the conversion cannot go anywhere.
bool ChooseDestination(const char* source, const std::string& shown, const std::string* output,
                       bool makesDirectory, Destination& dest);

// What a conversion's bytes are for.
enum class OutputUse {
  kWrite,  // its destination
  kCheck,  // only whether they differ from the input
  kDiff,   // kept whole, to be shown against the input
};

// The sinks the engine writes through for one conversion. The engine writes
// line feeds; a CR LF document gets them back as CR LF before anything
// compares or writes them. An output that may equal what its target holds
// is compared with it as it comes, and a temporary file is made only at the
// first difference; standard output and devices get a spool.
class OutputChain {
 public:
  OutputChain() = default;
  OutputChain(const OutputChain&) = delete;
  OutputChain& operator=(const OutputChain&) = delete;

  // in: the input, a descriptor read from base on. False when the sink that
  // takes the output could not be made (its errno in TempError()).
  bool Open(OutputUse use, const Destination& dest, int in, off_t base, bool crlf);
  // Where the engine writes.
  ByteSink& Entry() { return *first_; }

  // Once the engine is done: whether the output differs from what its
  // target (for kCheck, the input) holds; true where nothing compares.
  bool Finish();
  // The errno of the temporary file that could not be made, or 0.
  int TempError() const { return tempError_; }
  // The errno of the first write a sink failed, or 0.
  int WriteError() const;

  // kDiff: the whole output.
  const std::string& Converted() const { return converted_->Bytes(); }
  // Standard output or a device: the spooled output; else null.
  SpoolSink* Spool() { return spool_.get(); }
  // A file: the temporary file that holds the output.
  std::unique_ptr<TempFile> TakeTemp() { return std::move(temp_); }

 private:
  ByteSink* MakeTemp(const std::string& target);

  std::unique_ptr<TempFile> temp_;
  int tempError_ = 0;
  std::unique_ptr<ComparingSink> comparing_;
  std::unique_ptr<SpoolSink> spool_;
  OwnedFd target_;  // an existing output file, read to compare with
  std::unique_ptr<MemorySink> converted_;
  std::unique_ptr<CrLfSink> lineEnds_;
  ByteSink* last_ = nullptr;
  ByteSink* first_ = nullptr;
};

// Sends a spooled output to standard output, or to the device or FIFO dest
// names. False, with the failure told.
bool SendSpool(SpoolSink& spool, const Destination& dest);

// Where a finished temporary file waits for its rename.
struct Handover {
  DurableBatch* batch = nullptr;
  std::size_t job = 0;  // which file of the run it is
  // Called with the source's name right before it is replaced in place,
  // when set; not owned.
  const std::function<void(const std::string&)>* beforeReplace = nullptr;
};

// Gives the complete temporary file the mode of the file it replaces and
// hands it to the batch that puts it in its target's place (for a source
// replaced in place, only while that file is still the one read, whose
// status is inStatus). False, with the failure told; a read-only source
// keeps its conversion in the temporary file, which the message names.
bool TakePlace(std::unique_ptr<TempFile> temp, const Destination& dest, const struct stat& inStatus,
               const std::string& shown, const Handover& handover);

#endif  // VOK_TOOL_DESTINATIONS_H
