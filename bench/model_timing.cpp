// Prints what loading the message model costs beside the module's storage
// walk (open, walk, address lists) on the same files: the real messages
// (B7), 10,000 recipients (B3), 2,000 attachments (B5) and the 300 MB
// attachment (B1). Each figure is the best of several rounds over the
// workload, per file; nothing is asserted.
//
//   model_timing [--rounds N] [--corpus DIR] [--folder DIR]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "bench/workloads.h"
#include "container/ssfunctions.h"
#include "extraction/kivdata.h"
#include "extraction/kivfunctions.h"
#include "kivmsg/message.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds for one pass of `run` over every file.
double pass(const std::vector<std::string>& files,
            const std::function<void(const std::string&)>& run) {
  const auto start = Clock::now();
  for (const std::string& f : files) {
    run(f);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

volatile std::size_t sink = 0;

void walk(const std::string& file) {
  SSFUNCTIONS::Storage storage(file);
  if (!storage.open()) {
    return;
  }
  KIVData record;
  visit(0, &storage, "/", record);
  translateaddresses(record);
  sink += record.subject.size() + record.attachments.size();
}

void model(const std::string& file) {
  const kivmsg::LoadResult r = kivmsg::load(file);
  if (r.ok()) {
    sink += r.message->subject.size() + r.message->attachments.size();
  }
}

void row(const kivbench::Workload& w, int rounds) {
  // Rounds alternate between the two, so that a busy moment of the
  // machine weighs on both; the best round of each counts.
  double walked = 1e300;
  double loaded = 1e300;
  for (int r = 0; r < rounds; ++r) {
    walked = std::min(walked, pass(w.files, walk));
    loaded = std::min(loaded, pass(w.files, model));
  }
  const double n = double(w.files.size());
  std::printf(
      "%-3s %-44s %5zu files  walk %9.1f us  model %9.1f us  "
      "model/walk %5.2f\n",
      w.name.c_str(), w.title.c_str(), w.files.size(), walked / n * 1e6,
      loaded / n * 1e6, loaded / walked);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  std::string corpus = KIVMSG_CORPUS_DIR;
  std::string folder;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--corpus") == 0) {
      corpus = argv[i + 1];
    } else if (std::strcmp(argv[i], "--folder") == 0) {
      folder = argv[i + 1];
    }
  }
  setVisitOutput(nullptr);
  const kivbench::Workload real = kivbench::corpusWorkload(corpus + "/msg");
  if (real.files.empty()) {
    std::fprintf(stderr, "model_timing: no messages in %s/msg\n",
                 corpus.c_str());
  } else {
    row(real, rounds);
  }
  std::string made = folder;
  if (made.empty()) {
    char pattern[] = "/tmp/kivmsg-model-timing-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    made = pattern;
  }
  const std::vector<kivbench::Workload> written = kivbench::writeWorkloads(
      made,
      [](const std::string& name) {
        return name == "B1" || name == "B3" || name == "B5";
      },
      !folder.empty());
  for (const kivbench::Workload& w : written) {
    row(w, w.name == "B1" ? 3 : std::max(1, rounds / 4));
  }
  if (folder.empty()) {
    for (const kivbench::Workload& w : written) {
      for (const std::string& f : w.files) {
        std::remove(f.c_str());
      }
    }
    rmdir(made.c_str());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident %ld MiB\n", usage.ru_maxrss / 1024);
  return 0;
}
