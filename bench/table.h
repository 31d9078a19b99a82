// The one table that `kivbench --table` prints: every workload's figures
// beside its floors, and below it each performance target beside the
// figure it is about.

#ifndef KIVMSG_BENCH_TABLE_H_
#define KIVMSG_BENCH_TABLE_H_

#include <map>
#include <string>
#include <vector>

#include "bench/cases.h"
#include "bench/workloads.h"

namespace kivbench {

// Runs the fresh-process cases of each workload (after the in-process ones,
// so that none runs beside another) and prints the table with the
// in-process medians.
void printFigures(const std::vector<Workload>& workloads,
                  const std::map<std::string, Median>& medians, int repetitions,
                  bool withModule);

}  // namespace kivbench

#endif  // KIVMSG_BENCH_TABLE_H_
