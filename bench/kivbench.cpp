// kivbench: times message parses through the library and through the
// plug-in module in the stand-in host, beside floors measured in the same
// run (reading the same file with the same file API, a memcpy of its size,
// a fresh process copying it into fresh memory). Figures only: nothing here
// decides pass or fail.
//
// In-process cases run under Google Benchmark (median of repetitions; see
// cases.h). Peak memory and whole-process times come from fresh child
// processes of this same program (--child=..., child.h), one per run, so
// that no case inherits another's heap. With --table the figures are
// gathered into one table (table.h).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/cases.h"
#include "bench/child.h"
#include "bench/measure.h"
#include "bench/table.h"
#include "bench/workloads.h"
#include "extraction/kivfunctions.h"

using namespace kivbench;

namespace {

std::string makeTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/kivbench-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  return pattern;
}

void removeWorkloads(const std::string& folder,
                     const std::vector<Workload>& workloads) {
  for (const Workload& w : workloads) {
    if (w.kind != Workload::Corpus) {
      for (const std::string& f : w.files) {
        std::remove(f.c_str());
      }
    }
  }
  rmdir(folder.c_str());
}

const char kUsage[] =
    "usage: kivbench [--table] [--dir=DIR] [--keep] [--corpus=DIR]\n"
    "                [--only=B1,B2,...] [--repetitions=N] [--benchmark_...]\n"
    "  --table          gather every figure into one table (and print only "
    "that)\n"
    "  --dir=DIR        write the workloads into DIR (kept); default a fresh\n"
    "                   temporary folder, removed at the end\n"
    "  --keep           keep the temporary folder\n"
    "  --reuse          with --dir: take workload files already there\n"
    "  --corpus=DIR     the real messages for B7 (default "
    "$KIVMSG_CORPUS_DIR/msg)\n"
    "  --only=LIST      run only these workloads\n"
    "  --repetitions=N  repetitions per case (default 5)\n"
    "Google Benchmark's own --benchmark_... options pass through.\n";

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string child;
  bool childAttachment = false;
  std::vector<std::string> childFiles;
  std::vector<char*> rest = {argv[0]};
  const char* corpusEnv = std::getenv("KIVMSG_CORPUS_DIR");
  o.corpus =
      std::string(corpusEnv != nullptr && *corpusEnv ? corpusEnv
                                                     : KIVMSG_CORPUS_DIR) +
      "/msg";
  bool filesFollow = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* flag) -> const char* {
      const std::size_t n = std::strlen(flag);
      return a.compare(0, n, flag) == 0 ? argv[i] + n : nullptr;
    };
    if (filesFollow) {
      childFiles.push_back(a);
    } else if (a == "--") {
      filesFollow = true;
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--table") {
      o.table = true;
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--reuse") {
      o.reuse = true;
    } else if (a == "--attachment") {
      childAttachment = true;
    } else if (const char* v = value("--child=")) {
      child = v;
    } else if (const char* v2 = value("--dir=")) {
      o.folder = v2;
    } else if (const char* v3 = value("--corpus=")) {
      o.corpus = v3;
    } else if (const char* v4 = value("--only=")) {
      o.only = v4;
    } else if (const char* v5 = value("--repetitions=")) {
      o.repetitions = std::max(1, std::atoi(v5));
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!child.empty()) {
    return runChild(child, childAttachment, childFiles);
  }

  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) {
    std::cerr << kUsage;
    return 2;
  }

  // The walk's "Visiting " texts would interleave with the figures.
  setVisitOutput(nullptr);
  const bool ownFolder = o.folder.empty();
  std::vector<Workload> workloads;
  try {
    if (ownFolder) {
      o.folder = makeTempFolder();
    } else {
      mkdir(o.folder.c_str(), 0700);
    }
    std::cerr << "kivbench: writing workloads into " << o.folder << "\n";
    workloads = writeWorkloads(
        o.folder, [&o](const std::string& name) { return wanted(o, name); },
        o.reuse);
  } catch (const std::exception& e) {
    std::cerr << "kivbench: error: " << e.what() << "\n";
    return 1;
  }
  if (wanted(o, "B7")) {
    Workload corpus = corpusWorkload(o.corpus);
    if (corpus.files.empty()) {
      std::cerr << "kivbench: B7 skipped: no .msg files in " << o.corpus
                << "\n";
    } else {
      workloads.push_back(corpus);
    }
  }

  std::unique_ptr<ModulePath> module(new ModulePath(defaultModulePath()));
  if (!module->ready()) {
    std::cerr << "kivbench: module cases skipped: " << module->error() << "\n";
  }
  registerCases(workloads, o, module->ready() ? module.get() : nullptr);
  Collector collector;
  if (o.table) {
    benchmark::RunSpecifiedBenchmarks(&collector);
    // The in-process buffers are not wanted by the children's peaks, and
    // the host's dead strings are not either.
    releaseWarmBuffers();
    printFigures(workloads, collector.medians, o.repetitions, module->ready());
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  module.reset();
  if (ownFolder && !o.keep) {
    removeWorkloads(o.folder, workloads);
  }
  return 0;
}
