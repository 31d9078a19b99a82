// kivbench: times message parses through the library and through the
// plug-in module in the stand-in host, beside floors measured in the same
// run (reading the same file with the same file API, a memcpy of its size,
// a fresh process copying it into fresh memory). Figures only: nothing here
// decides pass or fail.
//
// In-process cases run under Google Benchmark (median of repetitions).
// Peak memory and whole-process times come from fresh child processes of
// this same program (--child=...), one per run, so that no case inherits
// another's heap. With --table the figures are gathered into one table.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/workloads.h"
#include "container/ssfunctions.h"
#include "extraction/kivfunctions.h"
#include "testhost/host.h"
#include "testhost/platform.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char kParse[] = "ParseMSGFile( fileName as String ) as Integer";
const char kData[] = "GetAttachmentData( number as Integer ) as MemoryBlock";

// ---------------------------------------------------------------- memory

// Page-aligned bytes, not touched: a fresh buffer faults its pages in where
// it is first written. Page-aligned because the kernel's copy out of the
// page cache runs at a third of its speed on this kind of machine when the
// destination sits a few bytes past a page boundary while the source does
// not (4 KiB aliasing); the floors are to be the best case.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using FreshBuffer = std::unique_ptr<unsigned char, FreeDeleter>;

const std::size_t kPage = 4096;

FreshBuffer freshBuffer(std::uint64_t size) {
  const std::uint64_t rounded =
      (std::max<std::uint64_t>(size, 1) + kPage - 1) / kPage * kPage;
  FreshBuffer b(static_cast<unsigned char*>(
      std::aligned_alloc(kPage, static_cast<std::size_t>(rounded))));
  if (!b) {
    throw std::bad_alloc();
  }
  return b;
}

// A field of /proc/self/status in KiB, e.g. "VmHWM"; 0 when absent.
std::uint64_t statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::strtoull(line.c_str() + n + 1, nullptr, 10);
    }
  }
  return 0;
}

// ------------------------------------------------------------- the cases

// The file start to end with the file API the reader uses.
std::uint64_t readWhole(const std::string& path, unsigned char* into,
                        std::uint64_t capacity) {
  std::ifstream in(path, std::ios::in | std::ios::binary);
  in.read(reinterpret_cast<char*>(into),
          static_cast<std::streamsize>(capacity));
  return static_cast<std::uint64_t>(in.gcount());
}

std::uint64_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size)
                                      : 0;
}

struct LibraryResult {
  std::uint64_t fileReads = 0;
  std::uint64_t recipients = 0;
  std::uint64_t attachments = 0;
  std::uint64_t attachmentBytes = 0;
};

// Open, walk, address step: what ParseMSGFile does before publishing.
LibraryResult parseWithLibrary(const std::string& path) {
  LibraryResult r;
  KIVData record;
  SSFUNCTIONS::Storage storage(path);
  if (storage.open()) {
    visit(0, &storage, "/", record);
    translateaddresses(record);
  }
  r.fileReads = storage.storageIO->fileReads;
  r.recipients = record.recipients.size();
  r.attachments = record.attachments.size();
  for (const KIVAttachmentData& a : record.attachments) {
    r.attachmentBytes += a.data.size();
  }
  return r;
}

// One attachment stream read whole into the caller's buffer, no record.
struct StreamResult {
  std::uint64_t bytes = 0;
  std::uint64_t fileReads = 0;
  std::uint64_t runs = 0;  // runs of consecutive blocks in its chain
};

StreamResult readStream(const std::string& path, const std::string& stream,
                        unsigned char* into, std::uint32_t capacity) {
  StreamResult r;
  SSFUNCTIONS::Storage storage(path);
  if (!storage.open()) {
    return r;
  }
  const std::uint64_t before = storage.storageIO->fileReads;
  SSFUNCTIONS::Stream s(&storage, stream);
  r.bytes = s.read(into, std::min(s.size(), capacity));
  r.fileReads = storage.storageIO->fileReads - before;
  const SSFUNCTIONS::DirEntry* e =
      storage.storageIO->directory->entry(storage.entryIndex(stream));
  if (e != nullptr) {
    const std::vector<std::uint32_t> chain =
        storage.storageIO->bigBlockTable->follow(e->start);
    for (std::size_t i = 0; i < chain.size(); ++i) {
      if (i == 0 || chain[i] != chain[i - 1] + 1) {
        ++r.runs;
      }
    }
  }
  return r;
}

// This program's own file, for spawning children and finding the module.
std::string selfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "kivbench";
}

// The module in the stand-in host: one new instance per file, as a host
// program would make, and optionally the first attachment's bytes.
class ModulePath {
 public:
  explicit ModulePath(const std::string& modulePath)
      : host(new kivhost::Host(modulePath)) {
    if (host->loaded()) {
      kivClass = host->findClass("KIVClass");
    }
  }
  bool ready() const { return kivClass != nullptr; }
  std::string error() const {
    return host->loaded() ? "the module registered no KIVClass" : host->error;
  }

  // Result of ParseMSGFile; `afterParse` runs between the parse and the
  // attachment call (the child samples its peak memory there).
  template <typename Between>
  int parse(const std::string& path, bool fetchAttachment, Between afterParse) {
    REALobject instance = host->newInstance(kivClass);
    REALstring name = host->newString(path);
    const int result = host->callInteger(instance, kParse, name);
    host->releaseString(name);
    afterParse();
    if (fetchAttachment) {
      REALmemoryBlock block = host->callMemoryBlock(instance, kData, 0);
      benchmark::DoNotOptimize(block);
      host->releaseBlock(block);
    }
    host->deleteInstance(instance);
    return result;
  }
  int parse(const std::string& path, bool fetchAttachment) {
    return parse(path, fetchAttachment, [] {});
  }

 private:
  std::unique_ptr<kivhost::Host> host;
  const REALclassDefinition* kivClass = nullptr;
};

std::string defaultModulePath() {
  return kivhost::directoryOf(selfPath()) + "/" + kivhost::kModuleFileName;
}

// ------------------------------------------------------ child processes

// What a child reports on its figures descriptor.
struct ChildFigures {
  bool ok = false;
  double wallSeconds = 0;          // spawn to exit, measured by the parent
  double innerSeconds = 0;         // the case's own work, measured by the child
  std::uint64_t baseKiB = 0;       // resident before the case
  std::uint64_t peakParseKiB = 0;  // high-water mark after the parse
  std::uint64_t peakKiB = 0;       // high-water mark at the end
  std::uint64_t fileReads = 0;
};

const int kFiguresFd = 3;

// Runs one case in this process and writes its figures to kFiguresFd.
int runChild(const std::string& what, bool attachment,
             const std::vector<std::string>& files) {
  std::uint64_t peakParse = 0;
  std::uint64_t reads = 0;
  std::uint64_t base = 0;
  double inner = 0;
  try {
    if (what == "module") {
      ModulePath module(defaultModulePath());
      if (!module.ready()) {
        std::cerr << "kivbench: " << module.error() << "\n";
        return 1;
      }
      base = statusKiB("VmRSS");
      const Clock::time_point t0 = Clock::now();
      for (const std::string& f : files) {
        module.parse(f, attachment, [&] {
          peakParse = std::max(peakParse, statusKiB("VmHWM"));
        });
      }
      inner = std::chrono::duration<double>(Clock::now() - t0).count();
    } else if (what == "library") {
      setVisitOutput(nullptr);
      base = statusKiB("VmRSS");
      const Clock::time_point t0 = Clock::now();
      for (const std::string& f : files) {
        reads += parseWithLibrary(f).fileReads;
      }
      inner = std::chrono::duration<double>(Clock::now() - t0).count();
      peakParse = statusKiB("VmHWM");
    } else if (what == "read" || what == "copy") {
      // The floors: the file into fresh memory, and for "copy" once more
      // into fresh memory, as the record and the host's block each hold it.
      base = statusKiB("VmRSS");
      const Clock::time_point t0 = Clock::now();
      for (const std::string& f : files) {
        const std::uint64_t size = fileSize(f);
        FreshBuffer first = freshBuffer(size);
        const std::uint64_t got = readWhole(f, first.get(), size);
        peakParse = std::max(peakParse, statusKiB("VmHWM"));
        if (what == "copy") {
          FreshBuffer second = freshBuffer(got);
          std::memcpy(second.get(), first.get(), got);
          benchmark::DoNotOptimize(second.get());
        }
      }
      inner = std::chrono::duration<double>(Clock::now() - t0).count();
    } else {
      std::cerr << "kivbench: unknown child case " << what << "\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << "kivbench: " << e.what() << "\n";
    return 1;
  }
  char line[256];
  const int n =
      std::snprintf(line, sizeof line,
                    "inner=%.9f base=%llu peakParse=%llu peak=%llu "
                    "reads=%llu\n",
                    inner, static_cast<unsigned long long>(base),
                    static_cast<unsigned long long>(peakParse),
                    static_cast<unsigned long long>(statusKiB("VmHWM")),
                    static_cast<unsigned long long>(reads));
  if (n > 0 && write(kFiguresFd, line, static_cast<std::size_t>(n)) < 0) {
    return 1;
  }
  return 0;
}

// Spawns this program as a child for one case; its standard output (the
// walk's "Visiting " texts among it) is dropped.
// With `hugePages`, the child's allocator asks for transparent huge pages
// for its large blocks (glibc's tunable), which shows what page faults cost.
ChildFigures spawnChild(const std::string& what, bool attachment,
                        const std::vector<std::string>& files, bool hugePages) {
  ChildFigures f;
  int fds[2];
  if (pipe(fds) != 0) {
    return f;
  }
  std::vector<std::string> args = {"kivbench", "--child=" + what};
  if (attachment) {
    args.push_back("--attachment");
  }
  args.push_back("--");
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(&a[0]);
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The read end goes first: it may itself be descriptor 3.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kFiguresFd);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string self = selfPath();
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0) {
      env.push_back(*e);
    }
  }
  if (hugePages) {
    env.push_back("GLIBC_TUNABLES=glibc.malloc.hugetlb=1");
  }
  std::vector<char*> envp;
  for (std::string& e : env) {
    envp.push_back(&e[0]);
  }
  envp.push_back(nullptr);
  pid_t pid = 0;
  const Clock::time_point t0 = Clock::now();
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr,
                                  argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return f;
  }
  std::string report;
  char buffer[512];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
    report.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  f.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return f;
  }
  unsigned long long base = 0, peakParse = 0, peak = 0, reads = 0;
  if (std::sscanf(report.c_str(),
                  "inner=%lf base=%llu peakParse=%llu peak=%llu reads=%llu",
                  &f.innerSeconds, &base, &peakParse, &peak, &reads) == 5) {
    f.ok = true;
    f.baseKiB = base;
    f.peakParseKiB = peakParse;
    f.peakKiB = peak;
    f.fileReads = reads;
  }
  return f;
}

// The median run of `runs` children, by whole-process time; the peaks are
// the largest seen.
ChildFigures medianChild(const std::string& what, bool attachment,
                         const std::vector<std::string>& files, int runs,
                         bool hugePages = false) {
  std::vector<ChildFigures> all;
  for (int i = 0; i < runs; ++i) {
    ChildFigures f = spawnChild(what, attachment, files, hugePages);
    if (!f.ok) {
      return f;
    }
    all.push_back(f);
  }
  std::sort(all.begin(), all.end(),
            [](const ChildFigures& a, const ChildFigures& b) {
              return a.wallSeconds < b.wallSeconds;
            });
  ChildFigures m = all[all.size() / 2];
  for (const ChildFigures& f : all) {
    m.peakParseKiB = std::max(m.peakParseKiB, f.peakParseKiB);
    m.peakKiB = std::max(m.peakKiB, f.peakKiB);
  }
  return m;
}

// ------------------------------------------------------- the collection

struct Median {
  double seconds = 0;
  std::map<std::string, double> counters;
};

// Keeps the median of each benchmark's repetitions; prints nothing.
class Collector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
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
  std::map<std::string, Median> medians;
};

// ------------------------------------------------------------ registration

struct Options {
  std::string folder;  // workloads; a fresh temporary folder when empty
  std::string corpus;
  bool table = false;
  bool keep = false;
  bool reuse = false;
  int repetitions = 5;
  std::string only;  // e.g. "B1,B3"; all when empty
};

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

bool bigOne(const kivbench::Workload& w) {
  return !w.attachmentStream.empty();
}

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

void registerCases(const std::vector<kivbench::Workload>& workloads,
                   const Options& o) {
  for (const kivbench::Workload& w : workloads) {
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
    if (gModule != nullptr) {
      for (bool fetch : {false, true}) {
        if (fetch && !bigOne(w)) {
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
    if (bigOne(w)) {
      made.push_back(benchmark::RegisterBenchmark(
          (w.name + "/stream_read").c_str(), [w](benchmark::State& st) {
            unsigned char* buffer =
                warmBuffer("read", kivbench::kBigAttachmentBytes);
            StreamResult r;
            for (auto _ : st) {
              r = readStream(w.files[0], w.attachmentStream, buffer,
                             kivbench::kBigAttachmentBytes);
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
    if (w.name == "B3" || w.name == "B4") {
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

// ------------------------------------------------------------------ table

std::string fixed(double v, int decimals) {
  char s[64];
  std::snprintf(s, sizeof s, "%.*f", decimals, v);
  return s;
}

std::string duration(double seconds) {
  if (seconds <= 0) {
    return "-";
  }
  if (seconds < 1e-3) {
    return fixed(seconds * 1e6, 1) + " us";
  }
  if (seconds < 1) {
    return fixed(seconds * 1e3, 2) + " ms";
  }
  return fixed(seconds, 3) + " s";
}

std::string rate(double amount, double seconds, bool inBytes) {
  if (seconds <= 0 || amount <= 0) {
    return "-";
  }
  const double r = amount / seconds;
  if (inBytes) {
    return fixed(r / (1u << 30), 2) + " GiB/s";
  }
  if (r >= 1e6) {
    return fixed(r / 1e6, 2) + " M/s";
  }
  return fixed(r / 1e3, 1) + " k/s";
}

std::string mib(std::uint64_t kib) {
  return kib == 0 ? "-" : fixed(double(kib) / 1024, 1) + " MiB";
}

struct Row {
  std::string group;  // the workload's name
  std::string workload, path, time, rate, peak, reads, note;
};

void printTable(const std::vector<Row>& rows) {
  const std::vector<std::string> head = {"case",     "path",  "time",   "rate",
                                         "peak RSS", "reads", "against"};
  std::vector<std::size_t> width(head.size());
  auto cells = [](const Row& r) {
    return std::vector<std::string>{r.workload, r.path,  r.time, r.rate,
                                    r.peak,     r.reads, r.note};
  };
  for (std::size_t i = 0; i < head.size(); ++i) {
    width[i] = head[i].size();
  }
  for (const Row& r : rows) {
    const std::vector<std::string> c = cells(r);
    for (std::size_t i = 0; i < c.size(); ++i) {
      width[i] = std::max(width[i], c[i].size());
    }
  }
  auto line = [&](const std::vector<std::string>& c) {
    std::string out;
    for (std::size_t i = 0; i < c.size(); ++i) {
      const bool right = i >= 2 && i <= 5;
      const std::string pad(width[i] - c[i].size(), ' ');
      out += right ? pad + c[i] : c[i] + pad;
      out += i + 1 < c.size() ? "  " : "";
    }
    while (!out.empty() && out.back() == ' ') {
      out.pop_back();
    }
    std::cout << out << "\n";
  };
  line(head);
  std::string rule;
  for (std::size_t i = 0; i < width.size(); ++i) {
    rule += std::string(width[i], '-') + (i + 1 < width.size() ? "  " : "");
  }
  std::cout << rule << "\n";
  std::string last;
  for (const Row& r : rows) {
    if (!last.empty() && r.group != last) {
      std::cout << "\n";
    }
    last = r.group;
    line(cells(r));
  }
}

std::string ratio(double a, double b) {
  return b > 0 && a > 0 ? fixed(a / b, 2) + "x" : "-";
}

void tableFor(const std::vector<kivbench::Workload>& workloads,
              const std::map<std::string, Median>& medians, int repetitions) {
  auto get = [&](const std::string& name) -> const Median* {
    auto it = medians.find(name);
    return it == medians.end() ? nullptr : &it->second;
  };
  auto secondsOf = [&](const std::string& name) {
    const Median* m = get(name);
    return m == nullptr ? 0.0 : m->seconds;
  };
  auto counterOf = [&](const std::string& name, const char* counter) {
    const Median* m = get(name);
    return m == nullptr || m->counters.count(counter) == 0
               ? std::string("-")
               : fixed(m->counters.at(counter), 0);
  };
  std::vector<Row> rows;
  std::vector<std::string> summary;
  std::map<std::string, double> libraryTime;
  std::map<std::string, double> libraryProcessTime;
  const std::uint64_t boundKiB =
      std::uint64_t(1.1 * (kivbench::kBigAttachmentBytes >> 10)) + (16u << 10);

  for (const kivbench::Workload& w : workloads) {
    const bool big = bigOne(w);
    const bool byEntries = w.entries > 1;
    auto add = [&](const std::string& path, double seconds, bool inBytes,
                   const std::string& peak, const std::string& reads,
                   const std::string& note) {
      Row r;
      r.group = w.name;
      r.workload = rows.empty() || rows.back().group != w.name
                       ? w.name + " " + w.title
                       : "";
      r.path = path;
      r.time = duration(seconds);
      r.rate = inBytes ? rate(double(w.bytes), seconds, true)
                       : rate(double(w.entries), seconds, false);
      r.peak = peak;
      r.reads = reads;
      r.note = note;
      rows.push_back(r);
    };

    // The fresh processes, after the in-process cases (none runs beside
    // another).
    std::cerr << "kivbench: " << w.name << ": fresh processes\n";
    const int runs = big ? repetitions : 3;
    const ChildFigures pRead = medianChild("read", false, w.files, runs);
    ChildFigures pCopy, pCopyHuge, pModuleHuge;
    if (big) {
      pCopy = medianChild("copy", false, w.files, runs);
      pCopyHuge = medianChild("copy", false, w.files, runs, true);
    }
    const ChildFigures pLibrary = medianChild("library", false, w.files, runs);
    ChildFigures pModule;
    if (gModule != nullptr) {
      pModule = medianChild("module", big, w.files, runs);
      if (big) {
        pModuleHuge = medianChild("module", big, w.files, runs, true);
      }
    }

    const double floorRead = secondsOf(w.name + "/floor_read");
    add("floor: read the file (ifstream, warm buffer)", floorRead, true, "", "",
        "");
    add("floor: memcpy of the file's size", secondsOf(w.name + "/floor_memcpy"),
        true, "", "", "");
    if (big) {
      add("floor: read + copy into fresh buffers",
          secondsOf(w.name + "/floor_copy_fresh"), true, "", "", "");
    }
    add("floor process: read into fresh memory", pRead.wallSeconds, true,
        mib(pRead.peakKiB), "", "");
    if (big) {
      add("floor process: read + copy into fresh memory", pCopy.wallSeconds,
          true, mib(pCopy.peakKiB), "", "");
      add("  the same with huge pages", pCopyHuge.wallSeconds, true,
          mib(pCopyHuge.peakKiB), "", "");
    }

    const double libSeconds = secondsOf(w.name + "/library");
    libraryTime[w.name] = libSeconds;
    libraryProcessTime[w.name] = pLibrary.wallSeconds;
    add("library: open + visit + translateaddresses", libSeconds, !byEntries,
        mib(pLibrary.peakParseKiB), counterOf(w.name + "/library", "reads"),
        big ? ratio(libSeconds, floorRead) + " of floor read" : "");
    add("library process", pLibrary.wallSeconds, !byEntries,
        mib(pLibrary.peakKiB), "", "");
    if (big) {
      const double sSeconds = secondsOf(w.name + "/stream_read");
      add("library: the attachment stream into a fixed buffer", sSeconds, true,
          "", counterOf(w.name + "/stream_read", "reads"),
          ratio(sSeconds, floorRead) + " of floor read; chain in " +
              counterOf(w.name + "/stream_read", "runs") + " run(s)");
      summary.push_back(
          w.name + " attachment stream into a fixed buffer: " +
          ratio(sSeconds, floorRead) + " of the floor read (target <= 2x); " +
          counterOf(w.name + "/stream_read", "reads") +
          " read call(s) for a chain of " +
          counterOf(w.name + "/stream_read", "runs") + " run(s); whole parse " +
          counterOf(w.name + "/library", "reads") + " read calls");
    }

    if (gModule != nullptr) {
      add("module: ParseMSGFile", secondsOf(w.name + "/module"), !byEntries, "",
          "", "");
      if (big) {
        const double dSeconds = secondsOf(w.name + "/module_with_data");
        add("module: ParseMSGFile + GetAttachmentData", dSeconds, true, "", "",
            ratio(dSeconds, secondsOf(w.name + "/floor_copy_fresh")) +
                " of floor read + copy");
        add("module process: parse + GetAttachmentData", pModule.wallSeconds,
            true, mib(pModule.peakParseKiB) + " / " + mib(pModule.peakKiB), "",
            ratio(pModule.wallSeconds, pRead.wallSeconds) + " of read, " +
                ratio(pModule.wallSeconds, pCopy.wallSeconds) +
                " of read + copy");
        add("  the same with huge pages", pModuleHuge.wallSeconds, true,
            mib(pModuleHuge.peakParseKiB) + " / " + mib(pModuleHuge.peakKiB),
            "",
            ratio(pModuleHuge.wallSeconds, pCopyHuge.wallSeconds) +
                " of read + copy");
        summary.push_back(
            w.name + " whole process, parse + GetAttachmentData: " +
            ratio(pModule.wallSeconds, pRead.wallSeconds) +
            " of a process reading the file into fresh memory, " +
            ratio(pModule.wallSeconds, pCopy.wallSeconds) +
            " of one reading it and copying it into fresh memory (target "
            "<= 1.25x); with huge pages " +
            ratio(pModuleHuge.wallSeconds, pCopyHuge.wallSeconds) +
            " of the latter");
        summary.push_back(w.name +
                          " peak RSS after the parse, before "
                          "GetAttachmentData: " +
                          mib(pModule.peakParseKiB) + " (bound " +
                          mib(boundKiB) + "; the process alone " +
                          mib(pModule.baseKiB) + ")");
      } else {
        add("module process", pModule.wallSeconds, !byEntries,
            mib(pModule.peakKiB), "", "");
      }
    }
    if (w.name == "B3" || w.name == "B4") {
      add("translateaddresses alone", secondsOf(w.name + "/translate"), false,
          "", "", "");
    }
    if (w.name == "B7" && !w.files.empty()) {
      const double files = double(w.files.size());
      const double peer = 0.44 / 131;
      summary.push_back(
          "B7 parse work, all " + std::to_string(w.files.size()) +
          " files: " + duration(libSeconds) + " (target < 10 ms); per file " +
          duration(libSeconds / files) + ", " +
          fixed(peer / (libSeconds / files), 0) +
          "x faster than the fastest peer's 0.44 s / 131 files (target >= "
          "40x); as a whole process through the module " +
          duration(pModule.wallSeconds) + ", " +
          fixed(peer / (pModule.wallSeconds / files), 0) + "x per file");
    }
  }
  auto scaling = [&](const char* a, const char* b, const char* what) {
    if (libraryTime[a] > 0 && libraryTime[b] > 0) {
      summary.push_back(std::string(a) + " -> " + b + " (" + what +
                        " x10): " + ratio(libraryTime[b], libraryTime[a]) +
                        " the time in process, " +
                        ratio(libraryProcessTime[b], libraryProcessTime[a]) +
                        " as fresh processes (target <= 12x)");
    }
  };

  if (libraryTime.count("B3")) {
    summary.push_back("B3 library parse: " + duration(libraryTime["B3"]) +
                      " (target < 30 ms)");
  }
  scaling("B3", "B4", "recipients");
  if (libraryTime.count("B5")) {
    summary.push_back("B5 library parse: " + duration(libraryTime["B5"]) +
                      " (target < 20 ms)");
  }
  scaling("B5", "B6", "attachments");

  std::cout << "\nkivmsg benchmarks: " << sysconf(_SC_NPROCESSORS_ONLN)
            << " cores online (nproc), one thread; files in the page cache. "
               "In-process rows: median of "
            << repetitions << " repetitions; process rows: median of "
            << repetitions
            << " (B1, B2) or 3 fresh processes, spawn to exit. Peak RSS: "
               "VmHWM of the fresh process (after the parse / at the end).\n\n";
  printTable(rows);
  std::cout << "\nAgainst the targets:\n";
  for (const std::string& line : summary) {
    std::cout << "  " << line << "\n";
  }
}

// ------------------------------------------------------------------- main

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
                     const std::vector<kivbench::Workload>& workloads) {
  for (const kivbench::Workload& w : workloads) {
    if (w.name != "B7") {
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
  std::vector<kivbench::Workload> workloads;
  try {
    if (ownFolder) {
      o.folder = makeTempFolder();
    } else {
      mkdir(o.folder.c_str(), 0700);
    }
    std::cerr << "kivbench: writing workloads into " << o.folder << "\n";
    workloads = kivbench::writeWorkloads(
        o.folder, [&o](const std::string& name) { return wanted(o, name); },
        o.reuse);
  } catch (const std::exception& e) {
    std::cerr << "kivbench: error: " << e.what() << "\n";
    return 1;
  }
  if (wanted(o, "B7")) {
    kivbench::Workload corpus = kivbench::corpusWorkload(o.corpus);
    if (corpus.files.empty()) {
      std::cerr << "kivbench: B7 skipped: no .msg files in " << o.corpus
                << "\n";
    } else {
      workloads.push_back(corpus);
    }
  }

  std::unique_ptr<ModulePath> module(new ModulePath(defaultModulePath()));
  if (module->ready()) {
    gModule = module.get();
  } else {
    std::cerr << "kivbench: module cases skipped: " << module->error() << "\n";
  }
  registerCases(workloads, o);
  Collector collector;
  if (o.table) {
    benchmark::RunSpecifiedBenchmarks(&collector);
    // The in-process buffers are not wanted by the children's peaks, and
    // the host's dead strings are not either.
    warmBuffers.clear();
    tableFor(workloads, collector.medians, o.repetitions);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  gModule = nullptr;
  module.reset();
  if (ownFolder && !o.keep) {
    removeWorkloads(o.folder, workloads);
  }
  return 0;
}
