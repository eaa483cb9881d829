#include "plan.h"

#include <sys/stat.h>

#include <cassert>

#include <cstring>
#include <set>

#include "files.h"
#include "notices.h"

namespace {

bool EndsWith(const std::string& text, const char* end) {
  std::size_t n = std::strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

}  // namespace

bool RunPlan::Make(const CommandLine& line, const SettingsStore& settings) {
  switches_ = ConversionOptions(settings);
  Walk(line.arguments);
  std::vector<Planned> documents = Documents();
  DecideOutputDirectories(documents);
  // Under --check nothing is written, so no two documents can clash.
  if (!line.run.check && !CheckSharedOutputs(documents)) return false;
  return CheckReportPaths(line.arguments, documents);
}

// The arguments in order: switches, -o and -e take effect for the names
// after them, and each name adds its files. With no name at all, standard
// input is the one document.
void RunPlan::Walk(const std::vector<Argument>& arguments) {
  std::optional<std::string> output, report;
  bool named = false;
  for (const Argument& a : arguments) {
    if (a.kind == Argument::kHelp || a.kind == Argument::kLongHelp ||
        a.kind == Argument::kVersion) {
      ending_ = a.kind;
      break;
    }
    switch (a.kind) {
      case Argument::kSwitch: {
        // The option table names only switches the engine takes.
        bool applied = ApplyConversionSwitch(a.text.c_str(), switches_);
        assert(applied);
        (void)applied;
        break;
      }
      case Argument::kOutput:
        output = a.text;
        break;
      case Argument::kReport:
        report = a.text;
        break;
      default:
        named = true;
        AddJobs(a.text, output, report);
        break;
    }
  }
  if (!named && !ending_) AddJobs("-", output, report);
}

// Adds the files a source argument stands for. A directory is walked here,
// once, before anything is converted; the -o directory below it is skipped.
void RunPlan::AddJobs(const std::string& source, const std::optional<std::string>& output,
                      const std::optional<std::string>& report) {
  Job job;
  job.switches = switches_;
  job.output = output;
  job.report = report;
  job.name = source == "-" ? std::string() : source;
  if (source == "-" || PathKind(source.c_str()) != 2) {
    jobs_.push_back(job);
    return;
  }
  std::vector<FoundDocument> found;
  job.error = FindDocuments(source, found, output ? *output : std::string());
  if (job.error != 0 || found.empty()) {
    job.kind = job.error != 0 ? Job::kUnreadableDirectory : Job::kEmptyDirectory;
    jobs_.push_back(job);
    return;
  }
  // A folder that could not be read is told by its own name, in its place,
  // and the rest of the walk is converted all the same.
  job.walked = true;
  for (FoundDocument& f : found) {
    job.name = std::move(f.path);
    job.kind = f.error == 0 ? Job::kFile : Job::kUnreadableDirectory;
    job.error = f.error;
    jobs_.push_back(job);
  }
}

std::vector<RunPlan::Planned> RunPlan::Documents() const {
  std::vector<Planned> documents;
  for (const Job& job : jobs_) {
    if (job.kind != Job::kFile) continue;
    documents.push_back({job.name, job.output ? &*job.output : nullptr, job.walked});
  }
  return documents;
}

// A missing -o value names a directory when it ends in "/", or when more
// than one document (or a directory's documents) goes to it and its name
// does not end in ".mxd", which always names a file.
void RunPlan::DecideOutputDirectories(const std::vector<Planned>& documents) {
  struct Use {
    std::set<std::string> documents;
    bool walked = false;
  };
  std::map<std::string, Use> uses;
  for (const Planned& d : documents) {
    if (d.output == nullptr) continue;
    Use& use = uses[*d.output];
    use.documents.insert(d.source.empty() ? std::string() : PlanKey(d.source));
    use.walked = use.walked || d.walked;
  }
  for (const auto& entry : uses) {
    const std::string& value = entry.first;
    struct stat st;
    if (value.empty() || stat(value.c_str(), &st) == 0) continue;
    bool several = entry.second.documents.size() > 1 || entry.second.walked;
    outputDirectories_[value] = EndsWith(value, "/") || (several && !EndsWith(value, ".mxd"));
  }
}

bool RunPlan::MakesDirectory(const std::string& value) const {
  auto found = outputDirectories_.find(value);
  if (found != outputDirectories_.end()) return found->second;
  return !value.empty() && value.back() == '/';
}

// The file a document will be written to, as far as it can be known before
// the run: empty for standard output, a device, or standard input that has
// no name to place below a directory.
std::string RunPlan::PlannedTarget(const Planned& d) const {
  if (d.output == nullptr) return d.source;
  const std::string& value = *d.output;
  if (value == "/dev/stdout" || value == "/dev/fd/1") return std::string();
  struct stat st;
  bool exists = stat(value.c_str(), &st) == 0;
  if (exists ? S_ISDIR(st.st_mode) : MakesDirectory(value)) {
    return d.source.empty() ? std::string() : PathBelow(value, d.source);
  }
  if (exists && !S_ISREG(st.st_mode)) return std::string();
  return value;
}

// Two documents written to one file would leave only the last of them: the
// run is refused before anything is converted.
bool RunPlan::CheckSharedOutputs(const std::vector<Planned>& documents) const {
  std::map<std::string, std::string> writers;  // target key -> document key
  for (const Planned& d : documents) {
    std::string target = PlannedTarget(d);
    if (target.empty()) continue;
    std::string document = d.source.empty() ? std::string("-") : PlanKey(d.source);
    auto inserted = writers.emplace(PlanKey(target), document);
    if (!inserted.second && inserted.first->second != document) {
      UsageError("more than one document would be written to '" + target + "'");
      return false;
    }
  }
  return true;
}

// A report file that is also a source or an output of the run would destroy
// a document, so the run is refused before anything is touched.
bool RunPlan::CheckReportPaths(const std::vector<Argument>& arguments,
                               const std::vector<Planned>& documents) const {
  bool anyReport = false;
  for (const Argument& a : arguments) anyReport = anyReport || a.kind == Argument::kReport;
  if (!anyReport) return true;
  std::set<std::string> keys;
  for (const Argument& a : arguments) {
    if (a.kind == Argument::kOutput && PathKind(a.text.c_str()) != 2 && !MakesDirectory(a.text)) {
      keys.insert(PlanKey(a.text));
    }
  }
  for (const Planned& d : documents) {
    if (!d.source.empty()) keys.insert(PlanKey(d.source));
    std::string target = PlannedTarget(d);
    if (!target.empty()) keys.insert(PlanKey(target));
  }
  for (const Argument& a : arguments) {
    if (a.kind == Argument::kReport && keys.count(PlanKey(a.text)) != 0) {
      UsageError("the report file '" + a.text + "' is also a document of this run");
      return false;
    }
  }
  return true;
}

bool RunPlan::FilesOverlap() const {
  std::set<std::string> seen;
  for (const Job& job : jobs_) {
    if (job.kind != Job::kFile) continue;
    const std::string source = job.name.empty() ? std::string() : PlanKey(job.name);
    const std::string target =
        job.output ? PlannedTarget({job.name, &*job.output, false}) : std::string();
    if (!source.empty() && !seen.insert(source).second) return true;
    if (!target.empty() && PlanKey(target) != source && !seen.insert(PlanKey(target)).second) {
      return true;
    }
  }
  return false;
}

const std::string& RunPlan::PlanKey(const std::string& path) const {
  auto found = keys_.find(path);
  if (found == keys_.end()) found = keys_.emplace(path, FileKey(path)).first;
  return found->second;
}
