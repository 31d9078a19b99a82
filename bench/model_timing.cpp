// Prints what loading the message model costs beside the module's storage
// walk (open, walk, address lists) on the same files: the real messages
// (B7), 10,000 recipients (B3), 2,000 attachments (B5) and the 300 MB
// attachment (B1). Each figure is the best of several rounds over the
// workload, per file; nothing is asserted.
//
//   model_timing [--rounds N] [--corpus DIR] [--folder DIR]
//   model_timing --copy FILE
//   model_timing --eml FILE
//
// --folder keeps the written workloads there (and takes them from there
// next time). --copy loads one file and copies every attachment's data in
// 64 KiB pieces, nothing else, and prints the times and the process's peak
// resident memory: a large attachment must copy in constant memory. --eml
// does the same for the file converted to MIME (base64 and all) into a
// sink that keeps nothing.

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
#include "mime/eml.h"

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

long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int copyAttachments(const std::string& file) {
  const auto start = Clock::now();
  const kivmsg::LoadResult r = kivmsg::load(file);
  const auto loaded = Clock::now();
  if (!r.ok()) {
    std::fprintf(stderr, "model_timing: %s: %s\n", file.c_str(),
                 r.error.c_str());
    return 1;
  }
  const long residentAfterLoad = peakResidentKiB();
  std::vector<unsigned char> piece(64 << 10);
  std::uint64_t copied = 0;
  for (const kivmsg::Attachment& a : r.message->attachments) {
    std::uint64_t at = 0;
    for (std::size_t n; (n = a.data.read(at, piece.data(), piece.size())) > 0;
         at += n) {
    }
    copied += at;
  }
  const auto done = Clock::now();
  std::printf(
      "load %.2f ms (peak resident %ld KiB), %llu attachment bytes "
      "copied in %.1f ms (peak resident %ld KiB)\n",
      std::chrono::duration<double>(loaded - start).count() * 1e3,
      residentAfterLoad, static_cast<unsigned long long>(copied),
      std::chrono::duration<double>(done - loaded).count() * 1e3,
      peakResidentKiB());
  return 0;
}

int convertToEml(const std::string& file) {
  const auto start = Clock::now();
  const kivmsg::LoadResult r = kivmsg::load(file);
  const auto loaded = Clock::now();
  if (!r.ok()) {
    std::fprintf(stderr, "model_timing: %s: %s\n", file.c_str(),
                 r.error.c_str());
    return 1;
  }
  const long residentAfterLoad = peakResidentKiB();
  std::uint64_t written = 0;
  std::vector<kivreader::Warning> met;
  const bool ok = kivmime::writeEml(
      *r.message,
      [&](const char*, std::size_t n) {
        written += n;
        return true;
      },
      "/", met);
  const auto done = Clock::now();
  std::printf(
      "load %.2f ms (peak resident %ld KiB), %llu bytes of MIME written in "
      "%.1f ms (peak resident %ld KiB)\n",
      std::chrono::duration<double>(loaded - start).count() * 1e3,
      residentAfterLoad, static_cast<unsigned long long>(written),
      std::chrono::duration<double>(done - loaded).count() * 1e3,
      peakResidentKiB());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--copy") == 0) {
    return copyAttachments(argv[2]);
  }
  if (argc == 3 && std::strcmp(argv[1], "--eml") == 0) {
    return convertToEml(argv[2]);
  }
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
  std::printf("peak resident %ld MiB (the workloads' writing included)\n",
              peakResidentKiB() / 1024);
  return 0;
}
