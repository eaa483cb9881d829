#include "destinations.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "notices.h"

namespace {

bool ToStandardOutput(Destination& dest) {
  dest.kind = Destination::kStandardOutput;
  dest.shown = kStdoutName;
  return true;
}

bool InPlace(const char* source, Destination& dest) {
  dest.kind = Destination::kInPlace;
  dest.target = ResolveLink(source);
  dest.shown = source;
  return true;
}

// The name source takes below the output directory, in name; the directory
// (made when the run makes it) and the folders between are made. False,
// with the reason told, when the source has no place there.
bool NameBelowDirectory(const std::string& directory, bool exists, const char* source,
                        const std::string& shown, std::string& name) {
  if (source == nullptr) {
    std::fprintf(stderr, "vok: cannot write into %s: standard input has no file name\n",
                 directory.c_str());
    return false;
  }
  name = PathBelow(directory, source);
  if (name.empty()) {
    std::fprintf(stderr, "vok: %s: the name leads out of %s; not converted\n", Shown(shown).c_str(),
                 Shown(directory).c_str());
    return false;
  }
  // Made for the documents of this run that go to it.
  if (!exists && mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
    ReportWriteFailure(directory, errno);
    return false;
  }
  int err = MakeParentDirectories(directory, name);
  if (err != 0) {
    ReportWriteFailure(name, err);
    return false;
  }
  return true;
}

// A file that does not exist yet: its directory must.
bool NewTarget(const std::string& name, Destination& dest) {
  struct stat dir;
  int err = stat(DirectoryOf(name).c_str(), &dir) != 0 ? errno : 0;
  if (err == 0 && !S_ISDIR(dir.st_mode)) err = ENOTDIR;
  if (err != 0) {
    ReportWriteFailure(name, err);
    return false;
  }
  dest.kind = Destination::kFile;
  dest.target = name;
  dest.exists = false;
  return true;
}

// Something that exists, st its status: a regular file that may be
// replaced, or a device or FIFO written as it is.
bool ExistingTarget(const std::string& name, const struct stat& st, Destination& dest) {
  if (S_ISDIR(st.st_mode)) {
    ReportWriteFailure(name, EISDIR);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    dest.kind = Destination::kDirect;
    dest.target = name;
    return true;
  }
  dest.kind = Destination::kFile;
  dest.target = ResolveLink(name);
  dest.exists = true;
  dest.status = st;
  if (IsReadOnly(dest.target, st)) {
    ReportWriteFailure(name, EACCES);
    return false;
  }
  return true;
}

// The memory part of the spool for the input in, read from base on. An
// input larger than the memory part makes an output that outgrows it all
// but surely, so its output goes to the spool file from the start: on its
// way through the memory part it would fault in a megabyte of fresh pages,
// be copied once more and be dropped, which cost a few milliseconds a run.
std::size_t SpoolMemoryFor(int in, off_t base) {
  struct stat st;
  const auto limit = static_cast<off_t>(SpoolSink::kDefaultMemoryLimit);
  const bool larger = fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_size - base > limit;
  return larger ? 0 : SpoolSink::kDefaultMemoryLimit;
}

}  // namespace

bool ChooseDestination(const char* source, const std::string& shown, const std::string* output,
                       bool makesDirectory, Destination& dest) {
  if (output == nullptr) return source == nullptr ? ToStandardOutput(dest) : InPlace(source, dest);
  const std::string& value = *output;
  // Standard output as the shell opened it, not the file behind it, which a
  // replacement or a second descriptor would write from its start.
  if (value == "/dev/stdout" || value == "/dev/fd/1") return ToStandardOutput(dest);
  std::string name = value;
  struct stat st;
  bool exists = stat(value.c_str(), &st) == 0;
  if (exists ? S_ISDIR(st.st_mode) : makesDirectory) {
    if (!NameBelowDirectory(value, exists, source, shown, name)) return false;
    exists = stat(name.c_str(), &st) == 0;
  }
  dest.shown = name;
  // -o naming the source itself converts it in place, safely.
  if (exists && source != nullptr && SameFile(name, source)) return InPlace(source, dest);
  return exists ? ExistingTarget(name, st, dest) : NewTarget(name, dest);
}

ByteSink* OutputChain::MakeTemp(const std::string& target) {
  temp_ = std::make_unique<TempFile>();
  if (!temp_->CreateBeside(target)) {
    tempError_ = errno;
    temp_.reset();
    return nullptr;
  }
  return &temp_->Sink();
}

bool OutputChain::Open(OutputUse use, const Destination& dest, int in, off_t base, bool crlf) {
  auto makeTemp = [this, target = dest.target]() { return MakeTemp(target); };
  if (use == OutputUse::kDiff) {
    converted_ = std::make_unique<MemorySink>();
    last_ = converted_.get();
  } else if (use == OutputUse::kCheck) {
    comparing_ = std::make_unique<ComparingSink>(in, nullptr, static_cast<std::size_t>(base));
    last_ = comparing_.get();
  } else if (dest.kind == Destination::kInPlace) {
    comparing_ = std::make_unique<ComparingSink>(in, makeTemp);
    last_ = comparing_.get();
  } else if (dest.kind == Destination::kFile && dest.exists) {
    target_.Reset(open(dest.target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (target_.Get() >= 0) {
      comparing_ = std::make_unique<ComparingSink>(target_.Get(), makeTemp);
      last_ = comparing_.get();
    } else {
      last_ = makeTemp();
    }
  } else if (dest.kind == Destination::kFile) {
    last_ = makeTemp();
  } else {
    spool_ = std::make_unique<SpoolSink>(SpoolMemoryFor(in, base));
    last_ = spool_.get();
  }
  if (last_ == nullptr) return false;
  first_ = last_;
  if (crlf) {
    lineEnds_ = std::make_unique<CrLfSink>(*last_);
    first_ = lineEnds_.get();
  }
  return true;
}

bool OutputChain::Finish() {
  return comparing_ ? comparing_->Finish() : true;
}

int OutputChain::WriteError() const {
  int err = first_->Error() != 0 ? first_->Error() : last_->Error();
  if (err == 0 && temp_) err = temp_->Sink().Error();
  return err;
}

bool SendSpool(SpoolSink& spool, const Destination& dest) {
  int fd = STDOUT_FILENO;
  if (dest.kind == Destination::kDirect) {
    fd = open(dest.target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      ReportWriteFailure(dest.shown, errno);
      return false;
    }
  } else {
    std::fflush(stdout);
  }
  int err = 0;
  bool read = spool.SendTo(fd, err);
  if (!read) err = spool.Error();
  if (dest.kind == Destination::kDirect && close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    if (read) {
      ReportWriteFailure(dest.shown, err);
    } else {
      ReportReadFailure("a temporary file", err);
    }
    return false;
  }
  return true;
}

bool TakePlace(std::unique_ptr<TempFile> temp, const Destination& dest, const struct stat& inStatus,
               const std::string& shown, const Handover& handover) {
  const bool replaces = dest.kind == Destination::kInPlace || dest.exists;
  const struct stat& owner = dest.kind == Destination::kInPlace ? inStatus : dest.status;
  mode_t mode = replaces ? (owner.st_mode & 07777) : (0666 & ~CurrentUmask());
  // A read-only source keeps its conversion in the temporary file, which is
  // then the only copy and is flushed at once; any other file waits for its
  // batch's flush.
  const bool readOnly = dest.kind == Destination::kInPlace && IsReadOnly(dest.target, inStatus);
  int err = temp->Finish(mode, replaces ? &owner : nullptr, readOnly);
  if (err != 0) {
    ReportWriteFailure(dest.shown, err);
    return false;
  }
  if (readOnly) {
    // Checked only now so that the user still gets the conversion, in the
    // temporary file, next to the file it was not allowed to replace.
    std::fprintf(stderr, "Error removing original file before rename: %s.\n",
                 "Original is read-only");
    std::fprintf(stderr, "Output is in: %s\n", Shown(temp->Path()).c_str());
    temp->Keep();
    return false;
  }
  Replacement entry{std::move(temp), dest.target, dest.shown, dest.kind == Destination::kInPlace,
                    handover.job};
  if (entry.inPlace) {
    // An editor may have saved the file while it was being read: its new
    // text must not be replaced by the conversion of the old one. Asked
    // right before the rename, however long the batch took.
    const std::function<void(const std::string&)>* before = handover.beforeReplace;
    entry.mayReplace = [before, shown, target = dest.target, inStatus] {
      if (before != nullptr && *before) (*before)(shown);
      return !ChangedSince(target, inStatus);
    };
  }
  // Counted as converted once the batch has put it in place (or as failed
  // when that fails).
  handover.batch->Add(std::move(entry));
  return true;
}
