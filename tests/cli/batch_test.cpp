// Running jobs on many threads with results handed back in input order,
// and gathering the input files.

#include "cli/batch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "cli/app.h"
#include "cli/command.h"
#include "cli/inputs.h"
#include "testing/example_message.h"
#include "testing/temp_file.h"
#include "tests/cli/test_util.h"

namespace kivcli {
namespace {

namespace fs = std::filesystem;

TEST(RunInOrder, HandsResultsBackInInputOrderWithBoundedLookahead) {
  constexpr std::size_t kCount = 300;
  constexpr unsigned kThreads = 6;
  std::atomic<std::size_t> delivered{0};
  std::atomic<std::size_t> furthestAhead{0};
  std::vector<std::size_t> order;
  runInOrder(
      kCount, kThreads,
      [&](std::size_t i) {
        const std::size_t ahead = i - std::min(i, delivered.load());
        std::size_t seen = furthestAhead.load();
        while (ahead > seen &&
               !furthestAhead.compare_exchange_weak(seen, ahead)) {
        }
        // Uneven work, so that later inputs often finish first.
        std::this_thread::sleep_for(
            std::chrono::microseconds((i * 7919) % 500));
        JobResult r;
        r.out = std::to_string(i);
        if (i % 50 == 7) {
          throw std::runtime_error("broken input");
        }
        return r;
      },
      [&](std::size_t i, JobResult& r) -> bool {
        order.push_back(i);
        if (i % 50 == 7) {
          EXPECT_TRUE(r.failed);
          EXPECT_TRUE(r.error);
          try {
            if (r.error) {
              std::rethrow_exception(r.error);
            }
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ("broken input", e.what());
          }
        } else {
          EXPECT_EQ(std::to_string(i), r.out);
          EXPECT_FALSE(r.failed);
        }
        ++delivered;
        return true;
      },
      nullptr);
  ASSERT_EQ(kCount, order.size());
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(i, order[i]);
  }
  // Workers never start more than a window of jobs past the one awaited.
  EXPECT_LE(furthestAhead.load(), std::size_t(kThreads) * 4);
}

TEST(RunInOrder, JoinsItsThreadsWhenTheOrderedStepThrowsOrStops) {
  EXPECT_THROW(runInOrder(
                   100, 4, [](std::size_t) { return JobResult(); },
                   [](std::size_t i, JobResult&) {
                     if (i == 10) {
                       throw std::runtime_error("sink failed");
                     }
                     return true;
                   },
                   nullptr),
               std::runtime_error);
  for (unsigned threads : {1u, 4u}) {
    std::atomic<std::size_t> started{0};
    std::size_t last = 0;
    runInOrder(
        1000, threads,
        [&](std::size_t) {
          ++started;
          return JobResult();
        },
        [&](std::size_t i, JobResult&) {
          last = i;
          return i < 10;
        },
        nullptr);
    EXPECT_EQ(10u, last);
    // No more than the window past the stop.
    EXPECT_LE(started.load(), 11u + 4 * threads) << threads;
  }
}

// Inputs in flight, as the jobs and the ordered step see them: each counts
// from the start of its job to the end of its ordered step, for its cost.
struct InFlight {
  std::mutex mutex;
  std::uint64_t held = 0;
  std::uint64_t mostHeld = 0;
  bool aloneBroken = false;
};

TEST(RunInOrder, KeepsTheEstimatedBytesInFlightWithinTheBudget) {
  // Inputs of 100 bytes under a budget of 250: two at a time. Input 20 is
  // larger than the budget and runs alone.
  constexpr std::size_t kBig = 20;
  auto cost = [](std::size_t i) -> std::uint64_t {
    return i == kBig ? 1000 : 100;
  };
  MemoryBudget budget;
  budget.bytes = 250;
  budget.estimate = cost;
  InFlight flight;
  std::size_t bigHolder = SIZE_MAX;  // the input in flight with kBig
  runInOrder(
      40, 8,
      [&](std::size_t i) {
        std::lock_guard<std::mutex> lock(flight.mutex);
        if (bigHolder != SIZE_MAX || (i == kBig && flight.held != 0)) {
          flight.aloneBroken = true;
        }
        if (i == kBig) {
          bigHolder = i;
        }
        flight.held += cost(i);
        flight.mostHeld = std::max(flight.mostHeld, flight.held);
        return JobResult();
      },
      [&](std::size_t i, JobResult&) {
        std::lock_guard<std::mutex> lock(flight.mutex);
        flight.held -= cost(i);
        if (i == kBig) {
          bigHolder = SIZE_MAX;
        }
        return true;
      },
      nullptr, budget);
  EXPECT_FALSE(flight.aloneBroken) << "an input started beside the big one";
  EXPECT_EQ(1000u, flight.mostHeld);  // the big one, alone
  budget.estimate = [](std::size_t) -> std::uint64_t { return 100; };
  flight.mostHeld = 0;
  runInOrder(
      40, 8,
      [&](std::size_t) {
        std::lock_guard<std::mutex> lock(flight.mutex);
        flight.held += 100;
        flight.mostHeld = std::max(flight.mostHeld, flight.held);
        return JobResult();
      },
      [&](std::size_t, JobResult&) {
        std::lock_guard<std::mutex> lock(flight.mutex);
        flight.held -= 100;
        return true;
      },
      nullptr, budget);
  EXPECT_LE(flight.mostHeld, 200u);
}

TEST(RunInOrder, RunsInputsThatFitSideBySide) {
  // Input 0 waits until input 1 has started: were the two kept apart, it
  // would wait for ever (the minute is a hang limit, not a speed target).
  MemoryBudget budget;
  budget.bytes = 250;
  budget.estimate = [](std::size_t) -> std::uint64_t { return 100; };
  std::mutex mutex;
  std::condition_variable started;
  bool secondStarted = false;
  bool together = false;
  runInOrder(
      2, 2,
      [&](std::size_t i) {
        std::unique_lock<std::mutex> lock(mutex);
        if (i == 1) {
          secondStarted = true;
          started.notify_all();
        } else {
          together = started.wait_for(lock, std::chrono::minutes(1),
                                      [&] { return secondStarted; });
        }
        return JobResult();
      },
      [](std::size_t, JobResult&) { return true; }, nullptr, budget);
  EXPECT_TRUE(together);
}

TEST(RunInOrder, StartsNoMoreThreadsThanTheBudgetLetsRun) {
  // Every input is larger than the budget: they run one at a time, and so
  // on one thread (each thread reserves its stack and its allocator's
  // arena, which an address-space limit feels).
  MemoryBudget budget;
  budget.bytes = 10;
  budget.estimate = [](std::size_t) -> std::uint64_t { return 100; };
  std::mutex mutex;
  std::set<std::thread::id> threads;
  runInOrder(
      50, 8,
      [&](std::size_t) {
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        return JobResult();
      },
      [](std::size_t, JobResult&) { return true; }, nullptr, budget);
  EXPECT_EQ(1u, threads.size());
}

TEST(Progress, StaysSilentForShortWorkAndOffTerminals) {
  using Clock = std::chrono::steady_clock;
  std::ostringstream err;
  Progress quiet(err, true, 10, 0);
  quiet.tick(Clock::now());
  EXPECT_TRUE(err.str().empty());  // not yet long work
  Progress off(err, false, 10, 0);
  off.tick(Clock::now() + std::chrono::seconds(10));
  EXPECT_TRUE(err.str().empty());

  Progress bar(err, true, 4, 0);
  bar.advance(0);
  bar.tick(Clock::now() + std::chrono::seconds(2));
  EXPECT_TRUE(bar.shown());
  EXPECT_NE(std::string::npos, err.str().find("1/4 files")) << err.str();
  bar.clear();
  EXPECT_FALSE(bar.shown());
}

TEST(BatchSummary, CountsEachFileOnceAndSaysNothingForASoundBatch) {
  const struct {
    BatchCounts counts;
    const char* line;
  } cases[] = {
      {{5000, 3, 7}, "5000 files: 4990 read, 3 failed, 7 with warnings"},
      {{2, 2, 0}, "2 files: 0 read, 2 failed, 0 with warnings"},
      {{2, 0, 1}, "2 files: 1 read, 0 failed, 1 with warnings"},
      {{40, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.line, batchSummary(c.counts));
  }
}

// The line ends a batch of several files on a terminal, when any failed or
// warned; never elsewhere, nor after one file (its own lines say it all).
TEST(BatchSummary, EndsABatchOnATerminalThatMetTrouble) {
  kivtest::TempFile good(kivtest::exampleMessage());
  kivtest::Bytes cut = kivtest::exampleMessage();
  cut.resize(6000);  // read, with warnings
  kivtest::TempFile damaged(cut);
  const std::string missing = good.path + ".missing";
  const auto run = [](const std::vector<std::string>& files, bool terminal) {
    std::vector<const char*> argv = {"kivmsg", "json", "--jobs", "2"};
    for (const std::string& f : files) {
      argv.push_back(f.c_str());
    }
    std::string outText;
    Output out(&outText);
    std::ostringstream err;
    std::istringstream in;
    Io io{out, err, in};
    io.errIsTerminal = terminal;
    EXPECT_EQ(kExitFailed,
              kivcli::run(static_cast<int>(argv.size()), argv.data(), io));
    return err.str();
  };
  const std::string line =
      "kivmsg: 4 files: 2 read, 1 failed, 1 with warnings\n";
  const std::string err =
      run({good.path, damaged.path, missing, good.path}, true);
  ASSERT_GE(err.size(), line.size());
  EXPECT_EQ(line, err.substr(err.size() - line.size())) << err;
  EXPECT_EQ(std::string::npos,
            run({good.path, damaged.path, missing, good.path}, false)
                .find(" files: "));
  EXPECT_EQ(std::string::npos, run({missing}, true).find(" files: "));
}

TEST(GatherInputs, TakesNamesFoldersAndListsInOrder) {
  clitest::TempDir dir;
  const fs::path root(dir.path);
  fs::create_directories(root / "b" / "deep");
  for (const char* name :
       {"b/deep/z.msg", "a.MSG", "b/y.msg", "notes.txt", "b/msg"}) {
    std::ofstream(root / name) << "x";
  }
  fs::create_directory(root / "folder.msg");  // a folder is no message
  std::ofstream(root / "list") << "one\r\ntwo\n\nthree";

  InputOptions options;
  options.files = {"first.msg"};
  options.folders = {dir.path, (root / "absent").string()};
  options.lists = {(root / "list").string(), "-"};
  std::istringstream standardInput("four\n");
  const Inputs inputs = gatherInputs(options, standardInput);
  const std::vector<std::string> expected = {
      "first.msg",
      (root / "a.MSG").string(),
      (root / "b" / "deep" / "z.msg").string(),
      (root / "b" / "y.msg").string(),
      "one",
      "two",
      "three",
      "four"};
  EXPECT_EQ(expected, inputs.files);
  ASSERT_EQ(1u, inputs.errors.size());
  EXPECT_NE(std::string::npos, inputs.errors[0].find("absent"));
}

TEST(SplitList, SplitsAtLineEndsOrNuls) {
  EXPECT_EQ((std::vector<std::string>{"a b", "c\r"}),
            splitList(std::string("a b\0c\r\0\0", 8), true));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), splitList("a\r\n\nb", false));
  EXPECT_TRUE(splitList("", false).empty());
}

}  // namespace
}  // namespace kivcli
