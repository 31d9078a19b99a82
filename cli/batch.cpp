#include "cli/batch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace kivcli {
namespace {

using Clock = std::chrono::steady_clock;

// Work shorter than this shows no bar at all.
constexpr auto kQuietPeriod = std::chrono::milliseconds(800);
constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);

JobResult runGuarded(const std::function<JobResult(std::size_t)>& job,
                     std::size_t index) {
  try {
    return job(index);
  } catch (...) {
    // Nothing here allocates: the exception may be that memory ran out.
    JobResult result;
    result.failed = true;
    result.error = std::current_exception();
    return result;
  }
}

// Hands one result to the ordered step, the bar stepping aside for it.
bool handOn(std::size_t index, JobResult& result,
            const std::function<bool(std::size_t, JobResult&)>& sink,
            Progress* progress) {
  if (progress != nullptr) {
    progress->advance(result.bytes);
    if (progress->outputOnScreen || !result.err.empty()) {
      progress->clear();
    }
  }
  const bool more = sink(index, result);
  if (progress != nullptr) {
    progress->tick(Clock::now());
  }
  return more;
}

void runSerially(std::size_t count,
                 const std::function<JobResult(std::size_t)>& job,
                 const std::function<bool(std::size_t, JobResult&)>& sink,
                 Progress* progress) {
  for (std::size_t i = 0; i < count; ++i) {
    JobResult result = runGuarded(job, i);
    if (!handOn(i, result, sink, progress)) {
      break;
    }
  }
  if (progress != nullptr) {
    progress->clear();
  }
}

std::uint64_t memAvailable() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") {
      return kib * 1024;
    }
  }
  return 0;
}

}  // namespace

Progress::Progress(std::ostream& errStream, bool show, std::size_t files,
                   std::uint64_t bytes)
    : err(errStream),
      enabled(show),
      totalFiles(files),
      totalBytes(bytes),
      start(Clock::now()),
      lastDraw(start) {}

void Progress::advance(std::uint64_t bytes) {
  ++doneFiles;
  doneBytes += bytes;
}

void Progress::tick(Clock::time_point now) {
  if (!enabled || now - start < kQuietPeriod ||
      (drawn && now - lastDraw < kRedrawPeriod)) {
    return;
  }
  lastDraw = now;
  const double fraction =
      totalBytes > 0   ? double(std::min(doneBytes, totalBytes)) / totalBytes
      : totalFiles > 0 ? double(doneFiles) / totalFiles
                       : 1.0;
  constexpr int kWidth = 30;
  const int filled = static_cast<int>(fraction * kWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kWidth, '.');
  char line[128];
  std::snprintf(line, sizeof line, "\r[%s] %3d%%  %zu/%zu files", bar.c_str(),
                static_cast<int>(fraction * 100), doneFiles, totalFiles);
  err << line << std::flush;
  drawn = true;
}

void Progress::clear() {
  if (drawn) {
    err << "\r\x1b[K" << std::flush;
    drawn = false;
  }
}

unsigned defaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

std::uint64_t memoryThisProcessMayTake() {
  std::uint64_t memory = memAvailable();
  if (memory == 0) {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0) {
      memory = std::uint64_t(pages) * std::uint64_t(pageSize);
    }
  }
  if (memory == 0) {
    memory = UINT64_MAX;
  }
  // Under `ulimit -v` the address space runs out long before the machine.
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit;
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      memory = std::min<std::uint64_t>(memory, limit.rlim_cur);
    }
  }
  return memory;
}

std::uint64_t defaultMemoryBudget() {
  return memoryThisProcessMayTake() / 2;
}

void runInOrder(std::size_t count, unsigned threads,
                const std::function<JobResult(std::size_t)>& job,
                const std::function<bool(std::size_t, JobResult&)>& sink,
                Progress* progress, const MemoryBudget& budget) {
  threads = static_cast<unsigned>(
      std::max<std::size_t>(1, std::min<std::size_t>(threads, count)));
  if (threads == 1) {
    runSerially(count, job, sink, progress);
    return;
  }

  // Results wait in a window that starts at the next one to hand out; a
  // worker that would run further ahead waits, which bounds their number.
  // Each slot is the result of one index modulo the window, so a worker
  // never allocates to store one.
  const std::size_t window = std::size_t(threads) * 4;
  struct Slot {
    std::optional<JobResult> result;
    std::uint64_t cost = 0;
  };
  std::vector<Slot> slots(window);
  std::mutex mutex;
  std::condition_variable ready;  // a result arrived
  std::condition_variable moved;  // an input may start
  std::size_t emitted = 0;        // next index to hand out
  std::size_t next = 0;           // next index to start
  std::optional<std::uint64_t> nextCost;
  std::uint64_t held = 0;  // estimates of the inputs started, not handed out
  std::size_t idle = 0;    // workers waiting for an input
  bool stopping = false;
  std::vector<std::thread> pool;
  pool.reserve(threads);

  // All of these run with `mutex` held.
  auto canStart = [&] {
    if (stopping || next >= count || next >= emitted + window) {
      return false;
    }
    if (!nextCost) {
      try {
        nextCost = budget.estimate ? budget.estimate(next) : 0;
      } catch (...) {
        // Out of memory for a file name: the job will meet the same
        // shortage and report it.
        nextCost = 0;
      }
    }
    return held == 0 ||
           (held <= budget.bytes && *nextCost <= budget.bytes - held);
  };
  std::function<void()> worker;
  // Another input may start: an idle worker takes it, or a new one does.
  auto startMore = [&] {
    if (!canStart()) {
      return;
    }
    if (idle > 0) {
      moved.notify_one();
      return;
    }
    if (pool.size() >= threads) {
      return;
    }
    try {
      pool.emplace_back(worker);
      ++idle;
    } catch (...) {
      // No thread to be had (a limit on processes or on address space):
      // the threads we have do the work.
      threads = static_cast<unsigned>(pool.size());
    }
  };
  worker = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      moved.wait(lock, [&] { return stopping || next >= count || canStart(); });
      if (stopping || next >= count) {
        return;
      }
      const std::size_t index = next++;
      const std::uint64_t cost = *nextCost;
      nextCost.reset();
      held += cost;
      --idle;
      startMore();
      lock.unlock();
      JobResult result = runGuarded(job, index);
      lock.lock();
      Slot& slot = slots[index % window];
      slot.result = std::move(result);
      slot.cost = cost;
      ++idle;
      ready.notify_one();
    }
  };
  auto stopWorkers = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    moved.notify_all();
    // No worker starts another once `stopping` is set.
    for (std::thread& t : pool) {
      t.join();
    }
  };

  {
    std::lock_guard<std::mutex> lock(mutex);
    startMore();
  }
  if (pool.empty()) {
    runSerially(count, job, sink, progress);
    return;
  }
  try {
    for (std::size_t i = 0; i < count; ++i) {
      bool more = true;
      std::uint64_t cost = 0;
      {
        JobResult result;
        {
          std::unique_lock<std::mutex> lock(mutex);
          Slot& slot = slots[i % window];
          while (!slot.result.has_value()) {
            ready.wait_for(lock, kRedrawPeriod);
            if (progress != nullptr) {
              lock.unlock();
              progress->tick(Clock::now());
              lock.lock();
            }
          }
          result = std::move(*slot.result);
          slot.result.reset();
          cost = slot.cost;
          ++emitted;
          startMore();
        }
        more = handOn(i, result, sink, progress);
      }
      // The result is gone: what it held may go to the next inputs.
      std::lock_guard<std::mutex> lock(mutex);
      held -= cost;
      if (!more) {
        break;
      }
      startMore();
    }
  } catch (...) {
    // Threads still joinable at unwinding would end the program.
    stopWorkers();
    throw;
  }
  stopWorkers();
  if (progress != nullptr) {
    progress->clear();
  }
}

}  // namespace kivcli
