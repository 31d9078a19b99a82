// Every real message of the corpus, run through the module as a host
// program would (a new instance per file), must show exactly what the
// recorded expectations say. The container listing ("streams") is checked
// elsewhere; here it is left out.

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/hostclass/module_test.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#endif

namespace kivtest {
namespace {

const std::string kCorpus = KIVMSG_CORPUS_DIR;

// The names in `folder`, in byte order; empty when it cannot be read.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
#if defined(_WIN32)
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        names.push_back(found.cFileName);
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
#else
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    closedir(dir);
  }
#endif
  std::sort(names.begin(), names.end());
  return names;
}

using Corpus = ModuleTest;

TEST_F(Corpus, EveryFileShowsWhatWasRecorded) {
  std::ifstream lines(kCorpus + "/expected.jsonl", std::ios::binary);
  if (!lines) {
    GTEST_SKIP() << "no corpus at " << kCorpus
                 << " (set the cache variable KIVMSG_CORPUS_DIR)";
  }
  std::map<std::string, nlohmann::ordered_json> expected;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      continue;
    }
    nlohmann::ordered_json record = nlohmann::ordered_json::parse(line);
    record.erase("streams");
    expected[record["file"].get<std::string>()] = record;
  }
  const std::vector<std::string> files = filesIn(kCorpus + "/msg");
  ASSERT_FALSE(files.empty()) << "no files in " << kCorpus << "/msg";
  EXPECT_EQ(expected.size(), files.size());

  std::size_t matched = 0;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    auto want = expected.find(name);
    if (want == expected.end()) {
      ADD_FAILURE() << "no expectation recorded";
      continue;
    }
    REALobject instance = newInstance();
    const nlohmann::ordered_json got =
        kivhost::reportFile(*host, instance, kCorpus + "/msg/" + name);
    deleteInstance(instance);
    if (got == want->second) {
      ++matched;
      continue;
    }
    for (const auto& item : want->second.items()) {
      const nlohmann::ordered_json shown =
          got.contains(item.key()) ? got[item.key()] : nlohmann::ordered_json();
      if (shown != item.value()) {
        ADD_FAILURE() << item.key() << ": expected " << item.value().dump()
                      << "\n got " << shown.dump();
      }
    }
    // Key order is part of the format.
    EXPECT_EQ(kivhost::toLine(want->second), kivhost::toLine(got));
  }
  EXPECT_EQ(files.size(), matched);
}

}  // namespace
}  // namespace kivtest
