#include "cli/batch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace kivcli {
namespace {

using Clock = std::chrono::steady_clock;

// Work shorter than this shows no bar at all.
constexpr auto kQuietPeriod = std::chrono::milliseconds(800);
constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);

JobResult failedJob(const std::string& what) {
  JobResult result;
  result.failed = true;
  result.err = "kivmsg: error: " + what + "\n";
  return result;
}

JobResult runGuarded(const std::function<JobResult(std::size_t)>& job,
                     std::size_t index) {
  try {
    return job(index);
  } catch (const std::bad_alloc&) {
    return failedJob("input " + std::to_string(index + 1) + ": out of memory");
  } catch (const std::exception& e) {
    return failedJob("input " + std::to_string(index + 1) + ": " + e.what());
  }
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

void runInOrder(std::size_t count, unsigned threads,
                const std::function<JobResult(std::size_t)>& job,
                const std::function<bool(std::size_t, JobResult&)>& sink,
                Progress* progress) {
  threads = static_cast<unsigned>(
      std::max<std::size_t>(1, std::min<std::size_t>(threads, count)));
  if (threads == 1) {
    for (std::size_t i = 0; i < count; ++i) {
      JobResult result = runGuarded(job, i);
      if (progress != nullptr) {
        progress->advance(result.bytes);
        if (progress->outputOnScreen || !result.err.empty()) {
          progress->clear();
        }
      }
      const bool more = sink(i, result);
      if (progress != nullptr) {
        progress->tick(Clock::now());
      }
      if (!more) {
        break;
      }
    }
    if (progress != nullptr) {
      progress->clear();
    }
    return;
  }

  // Results wait in a window that starts at the next one to hand out; a
  // worker that would run further ahead waits, which bounds memory.
  const std::size_t window = std::size_t(threads) * 4;
  std::mutex mutex;
  std::condition_variable ready;  // a result arrived
  std::condition_variable moved;  // the window moved on
  std::deque<std::optional<JobResult>> pending;
  std::size_t emitted = 0;  // index of pending.front()
  std::size_t next = 0;     // next index to start

  auto worker = [&] {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock<std::mutex> lock(mutex);
        moved.wait(lock,
                   [&] { return next >= count || next < emitted + window; });
        if (next >= count) {
          return;
        }
        index = next++;
      }
      JobResult result = runGuarded(job, index);
      {
        std::lock_guard<std::mutex> lock(mutex);
        const std::size_t slot = index - emitted;
        if (pending.size() <= slot) {
          pending.resize(slot + 1);
        }
        pending[slot] = std::move(result);
      }
      ready.notify_one();
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back(worker);
  }
  auto stopWorkers = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      next = count;
    }
    moved.notify_all();
    for (std::thread& t : pool) {
      t.join();
    }
  };
  try {
    for (std::size_t i = 0; i < count; ++i) {
      JobResult result;
      {
        std::unique_lock<std::mutex> lock(mutex);
        while (pending.empty() || !pending.front().has_value()) {
          ready.wait_for(lock, kRedrawPeriod);
          if (progress != nullptr) {
            lock.unlock();
            progress->tick(Clock::now());
            lock.lock();
          }
        }
        result = std::move(*pending.front());
        pending.pop_front();
        ++emitted;
      }
      moved.notify_all();
      if (progress != nullptr) {
        progress->advance(result.bytes);
        if (progress->outputOnScreen || !result.err.empty()) {
          progress->clear();
        }
      }
      const bool more = sink(i, result);
      if (progress != nullptr) {
        progress->tick(Clock::now());
      }
      if (!more) {
        break;
      }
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
