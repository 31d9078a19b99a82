// The in-process cases under Google Benchmark: the options that choose
// them, their registration for each workload, and the collection of their
// medians for the table.

#ifndef KIVMSG_BENCH_CASES_H_
#define KIVMSG_BENCH_CASES_H_

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/measure.h"
#include "bench/workloads.h"

namespace kivbench {

struct Options {
  std::string folder;  // workloads; a fresh temporary folder when empty
  std::string corpus;
  bool table = false;
  bool keep = false;
  bool reuse = false;
  int repetitions = 5;
  std::string only;  // e.g. "B1,B3"; all when empty
};

// Whether --only names workload `name` (every workload when it is empty).
bool wanted(const Options& o, const std::string& name);

// One case's figures: the median of its repetitions. Cases are named by
// workload and case, "B1/library".
struct Median {
  double seconds = 0;
  std::map<std::string, double> counters;
};

// Keeps the median of each benchmark's repetitions; prints nothing.
class Collector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override;
  std::map<std::string, Median> medians;
};

// Registers every case of every workload; the module cases only with a
// module (not owned, kept until the cases have run).
void registerCases(const std::vector<Workload>& workloads, const Options& o,
                   ModulePath* module);

// Frees the buffers the floors and the fixed-buffer stream reads reuse, so
// that the children's peaks do not see them.
void releaseWarmBuffers();

}  // namespace kivbench

#endif  // KIVMSG_BENCH_CASES_H_
