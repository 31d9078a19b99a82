#include "bench/table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include <unistd.h>

#include "bench/child.h"
#include "bench/measure.h"

namespace kivbench {
namespace {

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

// What the targets are about, gathered per workload as its rows are made.
struct TargetFigures {
  double librarySeconds = 0;
  double libraryProcessSeconds = 0;
  // Big attachments: the stream read and the whole module process.
  double streamSeconds = 0;
  double floorReadSeconds = 0;
  std::string streamReads, streamRuns, parseReads;
  ChildFigures read, copy, copyHuge, module, moduleHuge;
  std::size_t files = 0;
  double modelSeconds = 0;
  // The model's load in a fresh process, the process's own start aside.
  double modelProcessSeconds = 0;
  // `kivmsg json --jobs 1` on every file of the workload, and the tool's
  // start-up alone (`kivmsg --version`).
  ChildFigures tool, toolStart;
  // `kivmsg eml` on the file of a recipients workload.
  ChildFigures eml;
  std::uint64_t bytes = 0;  // of the workload's files
};

// The figures a target can be about.
enum class Figure {
  StreamVsFloorRead,  // the attachment stream into a fixed buffer, x floor
  ProcessVsReadCopy,  // the module process with the data, x read + copy
  PeakAfterParse,     // the module process's peak before the data, KiB
  ParseSeconds,       // the library's parse of the whole workload
  QuotedPeerSpeedup,  // per-file speed against a peer's quoted figure
  Scaling,            // the library's time on `larger` over this one's
  ModelVsWalk,        // the model's load, x the library's walk
  ToolSeconds,        // `kivmsg json` as a whole process
  ToolPeak,           // its peak resident memory, KiB
  ToolPerFile,        // the tool per file, start-up aside, x the model's load
  OutputScaling,      // kivmsg eml and json on `larger` over this one's
};

// A target of the performance issue: workload, figure, bound. Every bound
// is an upper one except QuotedPeerSpeedup's, a lower one.
struct Target {
  const char* workload;
  Figure figure;
  double bound;
  const char* larger = "";  // for Scaling: the workload ten times larger
};

// The peak bound for a 300 MiB attachment: the record's copy of it, a tenth
// more, and 16 MiB for the rest of the process.
const double kPeakBoundKiB =
    double(std::uint64_t(1.1 * (kBigAttachmentBytes >> 10)) + (16u << 10));

// The tool's peak for the 300 MiB attachment, whose data `json` leaves
// unread.
const double kToolPeakBoundKiB = 16u << 10;

// The peer's figure was measured elsewhere, on another machine, and is
// quoted here as given: it is not measured in this run.
const double kQuotedPeerSecondsPerFile = 0.44 / 131;

// No output's cost may grow faster than the file: a workload ten times
// larger may take ten times as long, and as much again for the caches its
// larger working set misses and the pages it faults in (json, whose
// instructions grow 9.9 times from B3 to B4 under callgrind, takes 15 to 17
// times as long). A cost that grew with the square of the recipients
// would take a hundred times.
const double kOutputScalingBound = 2.0;

const Target kTargets[] = {
    {"B1", Figure::StreamVsFloorRead, 2.0},
    {"B1", Figure::ProcessVsReadCopy, 1.25},
    {"B1", Figure::PeakAfterParse, kPeakBoundKiB},
    {"B2", Figure::StreamVsFloorRead, 2.0},
    {"B2", Figure::ProcessVsReadCopy, 1.25},
    {"B2", Figure::PeakAfterParse, kPeakBoundKiB},
    {"B7", Figure::ParseSeconds, 0.010},
    {"B7", Figure::QuotedPeerSpeedup, 40},
    {"B3", Figure::ParseSeconds, 0.030},
    {"B3", Figure::Scaling, 12, "B4"},
    {"B5", Figure::ParseSeconds, 0.020},
    {"B5", Figure::Scaling, 12, "B6"},
    {"B7", Figure::ModelVsWalk, 2.0},
    {"B3", Figure::ToolSeconds, 0.030},
    {"B5", Figure::ToolSeconds, 0.030},
    {"B1", Figure::ToolSeconds, 0.010},
    {"B1", Figure::ToolPeak, kToolPeakBoundKiB},
    {"B7", Figure::ToolPerFile, 2.0},
    {"B3", Figure::OutputScaling, kOutputScalingBound, "B4"},
};

std::string bound(double value, const char* unit) {
  return fixed(value, value == double(long(value)) ? 0 : 2) + unit;
}

// The line for one target; empty when its workloads did not run.
std::string targetLine(const Target& t,
                       const std::map<std::string, TargetFigures>& all,
                       bool withModule) {
  const auto found = all.find(t.workload);
  if (found == all.end()) {
    return "";
  }
  const TargetFigures& f = found->second;
  const std::string name = t.workload;
  switch (t.figure) {
    case Figure::StreamVsFloorRead:
      return name + " attachment stream into a fixed buffer: " +
             ratio(f.streamSeconds, f.floorReadSeconds) +
             " of the floor read (target <= " + bound(t.bound, "x") + "); " +
             f.streamReads + " read call(s) for a chain of " + f.streamRuns +
             " run(s); whole parse " + f.parseReads + " read calls";
    case Figure::ProcessVsReadCopy:
      if (!withModule) {
        return "";
      }
      return name + " whole process, parse + GetAttachmentData: " +
             ratio(f.module.wallSeconds, f.read.wallSeconds) +
             " of a process reading the file into fresh memory, " +
             ratio(f.module.wallSeconds, f.copy.wallSeconds) +
             " of one reading it and copying it into fresh memory (target "
             "<= " +
             bound(t.bound, "x") + "); with huge pages " +
             ratio(f.moduleHuge.wallSeconds, f.copyHuge.wallSeconds) +
             " of the latter";
    case Figure::PeakAfterParse:
      if (!withModule) {
        return "";
      }
      return name + " peak RSS after the parse, before GetAttachmentData: " +
             mib(f.module.peakParseKiB) + " (bound " +
             mib(std::uint64_t(t.bound)) + "; the process alone " +
             mib(f.module.baseKiB) + ")";
    case Figure::ParseSeconds:
      if (f.librarySeconds <= 0) {
        return "";
      }
      return name + " library parse" +
             (f.files > 1 ? ", all " + std::to_string(f.files) + " files"
                          : std::string()) +
             ": " + duration(f.librarySeconds) + " (target < " +
             duration(t.bound) + ")" +
             (f.files > 1
                  ? "; per file " + duration(f.librarySeconds / double(f.files))
                  : std::string());
    case Figure::QuotedPeerSpeedup: {
      if (f.files == 0 || f.librarySeconds <= 0) {
        return "";
      }
      const double files = double(f.files);
      std::string line =
          name + " per file " +
          fixed(kQuotedPeerSecondsPerFile / (f.librarySeconds / files), 0) +
          "x faster than a peer's quoted 0.44 s / 131 files (not measured "
          "in this run; target >= " +
          bound(t.bound, "x") + ")";
      if (withModule) {
        line +=
            "; as a whole process through the module " +
            duration(f.module.wallSeconds) + ", " +
            fixed(kQuotedPeerSecondsPerFile / (f.module.wallSeconds / files),
                  0) +
            "x per file";
      }
      return line;
    }
    case Figure::Scaling: {
      const auto larger = all.find(t.larger);
      if (larger == all.end() || f.librarySeconds <= 0 ||
          larger->second.librarySeconds <= 0) {
        return "";
      }
      const TargetFigures& g = larger->second;
      return name + " -> " + t.larger +
             " (x10): " + ratio(g.librarySeconds, f.librarySeconds) +
             " the time in process, " +
             ratio(g.libraryProcessSeconds, f.libraryProcessSeconds) +
             " as fresh processes (target <= " + bound(t.bound, "x") + ")";
    }
    case Figure::ModelVsWalk:
      if (f.modelSeconds <= 0 || f.librarySeconds <= 0) {
        return "";
      }
      return name + " model load" +
             (f.files > 1 ? " of all " + std::to_string(f.files) + " files"
                          : std::string()) +
             ": " + duration(f.modelSeconds) + ", " +
             ratio(f.modelSeconds, f.librarySeconds) +
             " of the module's walk (" + duration(f.librarySeconds) +
             "; target <= " + bound(t.bound, "x") + ")";
    case Figure::ToolSeconds:
      if (!f.tool.ok) {
        return "";
      }
      return name +
             " kivmsg json, whole process: " + duration(f.tool.wallSeconds) +
             " (target < " + duration(t.bound) + "); kivmsg --version alone " +
             duration(f.toolStart.wallSeconds);
    case Figure::ToolPeak:
      if (!f.tool.ok) {
        return "";
      }
      return name + " kivmsg json peak RSS: " + mib(f.tool.peakKiB) +
             " (bound " + mib(std::uint64_t(t.bound)) + ")";
    case Figure::OutputScaling: {
      const auto larger = all.find(t.larger);
      if (larger == all.end() || !f.eml.ok || !larger->second.eml.ok ||
          f.bytes == 0) {
        return "";
      }
      const TargetFigures& g = larger->second;
      const double fileRatio = double(g.bytes) / double(f.bytes);
      return name + " -> " + t.larger + " (" + fixed(fileRatio, 1) +
             "x the file): kivmsg eml " +
             ratio(g.eml.wallSeconds, f.eml.wallSeconds) +
             " the time, kivmsg json " +
             ratio(g.tool.wallSeconds, f.tool.wallSeconds) +
             " (bound <= " + fixed(t.bound * fileRatio, 1) +
             "x: no output's cost grows faster than the file)";
    }
    case Figure::ToolPerFile: {
      if (!f.tool.ok || f.files == 0 || f.modelSeconds <= 0) {
        return "";
      }
      const double files = double(f.files);
      const double perFile =
          (f.tool.wallSeconds - f.toolStart.wallSeconds) / files;
      // Beside the figure the target is held to (the load warm, in this
      // process), the load as a fresh process meets it, as the tool does.
      std::string fresh;
      if (f.modelProcessSeconds > 0) {
        fresh = "; " + ratio(perFile, f.modelProcessSeconds / files) +
                " of its load in a fresh process (" +
                duration(f.modelProcessSeconds / files) + ")";
      }
      return name + " kivmsg json --jobs 1 per file, start-up aside: " +
             duration(perFile) + ", " + ratio(perFile, f.modelSeconds / files) +
             " of the model's load per file (" +
             duration(f.modelSeconds / files) +
             "; target <= " + bound(t.bound, "x") + ")" + fresh;
    }
  }
  return "";
}

}  // namespace

void printFigures(const std::vector<Workload>& workloads,
                  const std::map<std::string, Median>& medians, int repetitions,
                  bool withModule) {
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
  std::map<std::string, TargetFigures> figures;

  for (const Workload& w : workloads) {
    const bool big = w.kind == Workload::BigAttachment;
    const bool byEntries = w.entries > 1;
    TargetFigures& f = figures[w.name];
    f.files = w.files.size();
    f.bytes = w.bytes;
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
    f.read = medianChild("read", false, w.files, runs);
    if (big) {
      f.copy = medianChild("copy", false, w.files, runs);
      f.copyHuge = medianChild("copy", false, w.files, runs, true);
    }
    const ChildFigures pLibrary = medianChild("library", false, w.files, runs);
    if (withModule) {
      f.module = medianChild("module", big, w.files, runs);
      if (big) {
        f.moduleHuge = medianChild("module", big, w.files, runs, true);
      }
    }

    f.floorReadSeconds = secondsOf(w.name + "/floor_read");
    add("floor: read the file (ifstream, warm buffer)", f.floorReadSeconds,
        true, "", "", "");
    add("floor: memcpy of the file's size", secondsOf(w.name + "/floor_memcpy"),
        true, "", "", "");
    if (big) {
      add("floor: read + copy into fresh buffers",
          secondsOf(w.name + "/floor_copy_fresh"), true, "", "", "");
    }
    add("floor process: read into fresh memory", f.read.wallSeconds, true,
        mib(f.read.peakKiB), "", "");
    if (big) {
      add("floor process: read + copy into fresh memory", f.copy.wallSeconds,
          true, mib(f.copy.peakKiB), "", "");
      add("  the same with huge pages", f.copyHuge.wallSeconds, true,
          mib(f.copyHuge.peakKiB), "", "");
    }

    const std::string tool = toolPath();
    if (!tool.empty()) {
      std::vector<std::string> args = {tool, "json", "--jobs", "1"};
      args.insert(args.end(), w.files.begin(), w.files.end());
      f.tool = medianProgram(args, runs);
      f.toolStart = medianProgram({tool, "--version"}, runs);
      if (w.kind == Workload::Recipients) {
        std::vector<std::string> eml = {tool, "eml"};
        eml.insert(eml.end(), w.files.begin(), w.files.end());
        f.eml = medianProgram(eml, runs);
      }
      // Its allocator asks for large pages, as the tool's heap does.
      const ChildFigures pModel =
          medianChild("model", false, w.files, runs, true);
      if (pModel.ok) {
        f.modelProcessSeconds = pModel.innerSeconds;
      }
    }

    f.librarySeconds = secondsOf(w.name + "/library");
    f.libraryProcessSeconds = pLibrary.wallSeconds;
    f.parseReads = counterOf(w.name + "/library", "reads");
    add("library: open + visit + translateaddresses", f.librarySeconds,
        !byEntries, mib(pLibrary.peakParseKiB), f.parseReads,
        big ? ratio(f.librarySeconds, f.floorReadSeconds) + " of floor read"
            : "");
    add("library process", pLibrary.wallSeconds, !byEntries,
        mib(pLibrary.peakKiB), "", "");
    f.modelSeconds = secondsOf(w.name + "/model");
    add("model: load (kivmsg::load)", f.modelSeconds, !byEntries, "", "",
        ratio(f.modelSeconds, f.librarySeconds) + " of the library");
    if (f.modelProcessSeconds > 0) {
      add("model: load in a fresh process, its start aside",
          f.modelProcessSeconds, !byEntries, "", "", "");
    }
    if (f.tool.ok) {
      add("tool process: kivmsg json --jobs 1", f.tool.wallSeconds, !byEntries,
          mib(f.tool.peakKiB), "",
          ratio(f.tool.wallSeconds, f.modelSeconds) + " of the model");
    }
    if (f.eml.ok) {
      add("tool process: kivmsg eml", f.eml.wallSeconds, !byEntries,
          mib(f.eml.peakKiB), "",
          ratio(f.eml.wallSeconds, f.tool.wallSeconds) + " of json");
    }
    if (big) {
      f.streamSeconds = secondsOf(w.name + "/stream_read");
      f.streamReads = counterOf(w.name + "/stream_read", "reads");
      f.streamRuns = counterOf(w.name + "/stream_read", "runs");
      add("library: the attachment stream into a fixed buffer", f.streamSeconds,
          true, "", f.streamReads,
          ratio(f.streamSeconds, f.floorReadSeconds) +
              " of floor read; chain in " + f.streamRuns + " run(s)");
    }

    if (withModule) {
      add("module: ParseMSGFile", secondsOf(w.name + "/module"), !byEntries, "",
          "", "");
      if (big) {
        const double dSeconds = secondsOf(w.name + "/module_with_data");
        add("module: ParseMSGFile + GetAttachmentData", dSeconds, true, "", "",
            ratio(dSeconds, secondsOf(w.name + "/floor_copy_fresh")) +
                " of floor read + copy");
        add("module process: parse + GetAttachmentData", f.module.wallSeconds,
            true, mib(f.module.peakParseKiB) + " / " + mib(f.module.peakKiB),
            "",
            ratio(f.module.wallSeconds, f.read.wallSeconds) + " of read, " +
                ratio(f.module.wallSeconds, f.copy.wallSeconds) +
                " of read + copy");
        add("  the same with huge pages", f.moduleHuge.wallSeconds, true,
            mib(f.moduleHuge.peakParseKiB) + " / " + mib(f.moduleHuge.peakKiB),
            "",
            ratio(f.moduleHuge.wallSeconds, f.copyHuge.wallSeconds) +
                " of read + copy");
      } else {
        add("module process", f.module.wallSeconds, !byEntries,
            mib(f.module.peakKiB), "", "");
      }
    }
    if (w.kind == Workload::Recipients) {
      add("translateaddresses alone", secondsOf(w.name + "/translate"), false,
          "", "", "");
    }
  }

  std::cout << "\nkivmsg benchmarks: " << sysconf(_SC_NPROCESSORS_ONLN)
            << " cores online (nproc), one thread; files in the page cache. "
               "In-process rows: median of "
            << repetitions << " repetitions; process rows: median of "
            << repetitions
            << " (B1, B2) or 3 fresh processes, spawn to exit. Peak RSS: "
               "VmHWM of the fresh process (after the parse / at the end).\n\n";
  printTable(rows);
  if (toolPath().empty()) {
    std::cout << "\nNo kivmsg beside kivbench: the tool's rows are left "
                 "out.\n";
  }
  std::cout << "\nAgainst the targets:\n";
  for (const Target& t : kTargets) {
    const std::string line = targetLine(t, figures, withModule);
    if (!line.empty()) {
      std::cout << "  " << line << "\n";
    }
  }
}

}  // namespace kivbench
