// The plan of a run, made from the whole command line before anything is
// converted: every file in order, with the switches, -o and -e in force
// where it was named (so that any worker can convert it), directories
// walked once; and the checks on that list that refuse a run in which
// documents would overwrite each other or a report would overwrite a
// document.
#ifndef VOK_TOOL_PLAN_H
#define VOK_TOOL_PLAN_H

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine.h"
#include "options.h"
#include "settings.h"

// One file of the run, with everything in force where it was named; or a
// directory that gave no files (a folder inside a walk that could not be
// read, too), whose message keeps its place among the files'.
struct Job {
  enum Kind { kFile, kUnreadableDirectory, kEmptyDirectory } kind = kFile;
  std::string name;     // the file (empty: standard input) or the directory
  bool walked = false;  // found below a directory named as a source
  int error = 0;
  ConversionOptions switches;  // the mode and flags in force for it
  std::optional<std::string> output, report;
};

class RunPlan {
 public:
  // Plans the run the command line asks for. False, with the usage error
  // told, when the run is refused; nothing has been touched then.
  bool Make(const CommandLine& line, const SettingsStore& settings);

  const std::vector<Job>& Jobs() const { return jobs_; }
  // The request for help or the version that ends the run once the files
  // named before it are done (kHelp, kLongHelp or kVersion), if any.
  const std::optional<Argument::Kind>& Ending() const { return ending_; }

  // Whether the -o value names a directory the run writes into although
  // nothing of that name exists yet.
  bool MakesDirectory(const std::string& value) const;
  // Whether two files of the run could touch the same file (a source named
  // twice, one -o file for several sources, an output that is another
  // source): those must be converted one after the other, each seeing what
  // the one before left.
  bool FilesOverlap() const;
  // Lets go of the file keys the plan looked up, once nothing asks for them.
  void ForgetKeys() { std::unordered_map<std::string, std::string>().swap(keys_); }

 private:
  // One document of the run as the checks see it, with the -o value in
  // force.
  struct Planned {
    std::string source;                   // empty: standard input
    const std::string* output = nullptr;  // null: no -o
    bool walked = false;                  // found in a directory named as a source
  };

  void Walk(const std::vector<Argument>& arguments);
  void AddJobs(const std::string& source, const std::optional<std::string>& output,
               const std::optional<std::string>& report);
  std::vector<Planned> Documents() const;
  const std::string& PlanKey(const std::string& path) const;
  void DecideOutputDirectories(const std::vector<Planned>& documents);
  std::string PlannedTarget(const Planned& document) const;
  bool CheckSharedOutputs(const std::vector<Planned>& documents) const;
  bool CheckReportPaths(const std::vector<Argument>& arguments,
                        const std::vector<Planned>& documents) const;

  std::vector<Job> jobs_;
  ConversionOptions switches_;  // the switches in force during the walk
  std::optional<Argument::Kind> ending_;
  // Missing -o values, and whether the run makes each a directory.
  std::map<std::string, bool> outputDirectories_;
  // FileKey of each name the plan looked at: every check of the plan asks
  // for the same few keys per document, and nothing is written before the
  // plan is done.
  mutable std::unordered_map<std::string, std::string> keys_;
};

#endif  // VOK_TOOL_PLAN_H
