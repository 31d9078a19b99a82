#include "bench/child.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/measure.h"
#include "extraction/kivfunctions.h"
#include "kivmsg/message.h"

extern char** environ;

namespace kivbench {
namespace {

// The descriptor a child writes its figures to: one line of key=value.
const int kFiguresFd = 3;

// Spawns this program as a child for one case; its standard output (the
// walk's "Visiting " texts among it) is dropped.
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

ChildFigures spawnProgram(const std::vector<std::string>& args) {
  ChildFigures f;
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) {
    argv.push_back(&a[0]);
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const Clock::time_point t0 = Clock::now();
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return f;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  f.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  f.peakKiB = static_cast<std::uint64_t>(usage.ru_maxrss);
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return f;
}

// The median of `runs` figures by whole-process time, with the largest
// peaks seen; the first failed run when one fails.
ChildFigures median(const std::function<ChildFigures()>& run, int runs) {
  std::vector<ChildFigures> all;
  for (int i = 0; i < runs; ++i) {
    ChildFigures f = run();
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

}  // namespace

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
    } else if (what == "model") {
      // The message model's load alone, as a fresh process meets it: the
      // like of what `kivmsg json` does per file, less the line.
      base = statusKiB("VmRSS");
      const Clock::time_point t0 = Clock::now();
      for (const std::string& f : files) {
        if (!kivmsg::load(f).ok()) {
          std::cerr << "kivbench: " << f << " did not load\n";
          return 1;
        }
      }
      inner = std::chrono::duration<double>(Clock::now() - t0).count();
      peakParse = statusKiB("VmHWM");
    } else if (what == "program") {
      // Another program, spawned from this small process rather than from
      // the parent: a spawned program's peak (getrusage) starts from the
      // memory of the process that spawned it, which in the parent holds
      // the in-process cases' buffers.
      const ChildFigures p = spawnProgram(files);
      if (!p.ok) {
        std::cerr << "kivbench: " << files[0] << " failed\n";
        return 1;
      }
      inner = p.wallSeconds;
      peakParse = p.peakKiB;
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

ChildFigures medianChild(const std::string& what, bool attachment,
                         const std::vector<std::string>& files, int runs,
                         bool hugePages) {
  return median([&] { return spawnChild(what, attachment, files, hugePages); },
                runs);
}

ChildFigures medianProgram(const std::vector<std::string>& args, int runs) {
  return median(
      [&] {
        ChildFigures f = spawnChild("program", false, args, false);
        f.wallSeconds = f.innerSeconds;
        f.peakKiB = f.peakParseKiB;
        f.peakParseKiB = 0;
        return f;
      },
      runs);
}

}  // namespace kivbench
