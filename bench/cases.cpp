#include "bench/cases.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>

#include "container/ssfunctions.h"
#include "extraction/kivfunctions.h"

namespace kivbench {
namespace {

// Buffers that the floors and the fixed-buffer stream read reuse, so that
// they measure the copy and not the page faults.
struct WarmBuffer {
  FreshBuffer bytes;
  std::uint64_t size = 0;
};
std::map<std::string, WarmBuffer> warmBuffers;

unsigned char* warmBuffer(const std::string& key, std::uint64_t size) {
  WarmBuffer& b = warmBuffers[key];
  if (b.size < size) {
    b.bytes = freshBuffer(size);
    b.size = size;
    std::memset(b.bytes.get(), 1, size);
  }
  return b.bytes.get();
}

ModulePath* gModule = nullptr;  // not owned: main holds it

}  // namespace

bool wanted(const Options& o, const std::string& name) {
  if (o.only.empty()) {
    return true;
  }
  std::stringstream list(o.only);
  std::string item;
  while (std::getline(list, item, ',')) {
    if (item == name) {
      return true;
    }
  }
  return false;
}

void Collector::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.error_occurred) {
      std::cerr << "kivbench: " << run.benchmark_name() << ": "
                << run.error_message << "\n";
      continue;
    }
    const bool median =
        run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    const bool single =
        run.run_type == Run::RT_Iteration && run.repetitions <= 1;
    if (!median && !single) {
      continue;
    }
    Median m;
    m.seconds = run.GetAdjustedRealTime() /
                benchmark::GetTimeUnitMultiplier(run.time_unit);
    for (const auto& c : run.counters) {
      m.counters[c.first] = c.second.value;
    }
    medians[run.run_name.function_name] = m;
  }
}

void registerCases(const std::vector<Workload>& workloads, const Options& o,
                   ModulePath* module) {
  gModule = module;
  for (const Workload& w : workloads) {
    std::uint64_t largest = 0;
    for (const std::string& f : w.files) {
      largest = std::max(largest, fileSize(f));
    }
    const std::int64_t entries = static_cast<std::int64_t>(w.entries);
    std::vector<benchmark::internal::Benchmark*> made;

    made.push_back(benchmark::RegisterBenchmark(
        (w.name + "/floor_read").c_str(), [w, largest](benchmark::State& st) {
          unsigned char* buffer = warmBuffer("read", largest);
          for (auto _ : st) {
            for (const std::string& f : w.files) {
              benchmark::DoNotOptimize(readWhole(f, buffer, largest));
            }
          }
          st.SetBytesProcessed(st.iterations() * std::int64_t(w.bytes));
        }));
    made.push_back(benchmark::RegisterBenchmark(
        (w.name + "/floor_memcpy").c_str(), [w](benchmark::State& st) {
          unsigned char* from = warmBuffer("from", w.bytes);
          unsigned char* to = warmBuffer("to", w.bytes);
          for (auto _ : st) {
            std::memcpy(to, from, w.bytes);
            benchmark::ClobberMemory();
          }
          st.SetBytesProcessed(st.iterations() * std::int64_t(w.bytes));
        }));
    made.push_back(benchmark::RegisterBenchmark(
        (w.name + "/library").c_str(), [w, entries](benchmark::State& st) {
          std::uint64_t reads = 0;
          for (auto _ : st) {
            reads = 0;
            for (const std::string& f : w.files) {
              reads += parseWithLibrary(f).fileReads;
            }
          }
          st.counters["reads"] = static_cast<double>(reads);
          st.SetBytesProcessed(st.iterations() * std::int64_t(w.bytes));
          st.SetItemsProcessed(st.iterations() * entries);
        }));
    made.push_back(benchmark::RegisterBenchmark(
        (w.name + "/model").c_str(), [w, entries](benchmark::State& st) {
          for (auto _ : st) {
            for (const std::string& f : w.files) {
              benchmark::DoNotOptimize(loadModel(f));
            }
          }
          st.SetBytesProcessed(st.iterations() * std::int64_t(w.bytes));
          st.SetItemsProcessed(st.iterations() * entries);
        }));
    if (gModule != nullptr) {
      for (bool fetch : {false, true}) {
        if (fetch && w.kind != Workload::BigAttachment) {
          continue;
        }
        const std::string name =
            w.name + (fetch ? "/module_with_data" : "/module");
        made.push_back(benchmark::RegisterBenchmark(
            name.c_str(), [w, entries, fetch](benchmark::State& st) {
              for (auto _ : st) {
                for (const std::string& f : w.files) {
                  if (gModule->parse(f, fetch) != 1) {
                    st.SkipWithError(("ParseMSGFile failed on " + f).c_str());
                  }
                }
              }
              st.SetBytesProcessed(st.iterations() * std::int64_t(w.bytes));
              st.SetItemsProcessed(st.iterations() * entries);
            }));
      }
    }
    if (w.kind == Workload::BigAttachment) {
      made.push_back(benchmark::RegisterBenchmark(
          (w.name + "/stream_read").c_str(), [w](benchmark::State& st) {
            unsigned char* buffer = warmBuffer("read", kBigAttachmentBytes);
            StreamResult r;
            for (auto _ : st) {
              r = readStream(w.files[0], w.attachmentStream, buffer,
                             kBigAttachmentBytes);
            }
            st.counters["reads"] = static_cast<double>(r.fileReads);
            st.counters["runs"] = static_cast<double>(r.runs);
            st.SetBytesProcessed(st.iterations() * std::int64_t(r.bytes));
          }));
      made.push_back(benchmark::RegisterBenchmark(
          (w.name + "/floor_copy_fresh").c_str(), [w](benchmark::State& st) {
            for (auto _ : st) {
              const std::uint64_t size = fileSize(w.files[0]);
              FreshBuffer first = freshBuffer(size);
              const std::uint64_t got =
                  readWhole(w.files[0], first.get(), size);
              FreshBuffer second = freshBuffer(got);
              std::memcpy(second.get(), first.get(), got);
              benchmark::DoNotOptimize(second.get());
            }
            st.SetBytesProcessed(st.iterations() * std::int64_t(w.bytes));
          }));
    }
    if (w.kind == Workload::Recipients) {
      made.push_back(benchmark::RegisterBenchmark(
          (w.name + "/translate").c_str(), [w, entries](benchmark::State& st) {
            KIVData record;
            SSFUNCTIONS::Storage storage(w.files[0]);
            if (storage.open()) {
              visit(0, &storage, "/", record);
            }
            for (auto _ : st) {
              record.toText.clear();
              record.ccText.clear();
              translateaddresses(record);
              benchmark::DoNotOptimize(record.toText.data());
            }
            st.counters["toBytes"] = static_cast<double>(record.toText.size());
            st.SetItemsProcessed(st.iterations() * entries);
          }));
    }
    for (benchmark::internal::Benchmark* b : made) {
      b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2);
      if (o.repetitions > 1) {
        b->Repetitions(o.repetitions)->ReportAggregatesOnly(true);
      }
    }
  }
}

void releaseWarmBuffers() {
  warmBuffers.clear();
}

}  // namespace kivbench
