// Measures what each class of damage costs: for every damage case, the
// outcome, the peak memory and the time of one run through the reader,
// through the walk and the address step, through the module in the
// stand-in host, and through each command of the kivmsg tool. Each run is a
// process of its own, so that its peak resident size is its own.
//
//   damage_figures [--scale N] [--match TEXT]... [--kivmsg PATH]
//                  [--module PATH]
//
// --match keeps the cases whose "class: name" holds one of the texts. Prints
// a table; asserts nothing.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "container/ssfunctions.h"
#include "extraction/kivdata.h"
#include "extraction/kivfunctions.h"
#include "testing/damage_cases.h"
#include "testing/read_tree.h"
#include "testing/run_process.h"
#include "testing/temp_file.h"
#ifdef KIVMSG_HAVE_TESTHOST
#include "testhost/host.h"
#endif

namespace {

// ------------------------------------------------------ runs in the child

int runReader(const std::string& path) {
  SSFUNCTIONS::Storage storage(path);
  if (!storage.open()) {
    std::printf("result %d", storage.result());
    return 0;
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::uint64_t size = static_cast<std::uint64_t>(in.tellg());
  // No byte budget: every stream read whole, as a tool reading each would.
  const kivrobust::TreeSummary s = kivrobust::readTree(storage, ~0ull);
  std::printf("%u storages, %u streams, %llu bytes read (%.1fx file)",
              s.storages, s.streams,
              static_cast<unsigned long long>(s.bytesRead),
              size ? double(s.bytesRead) / double(size) : 0.0);
  return s.violations.empty() ? 0 : 1;
}

int runWalk(const std::string& path) {
  SSFUNCTIONS::Storage storage(path);
  if (!storage.open()) {
    std::printf("result %d", storage.result());
    return 0;
  }
  std::ostringstream visiting;
  setVisitOutput(&visiting);
  KIVData record;
  visit(0, &storage, "/", record);
  translateaddresses(record);
  std::uint64_t stored = record.subject.size() + record.textBody.size() +
                         record.htmlBody.size() + record.rtfBody.size() +
                         record.smtpHeaders.size() + record.displayTo.size() +
                         record.displayCc.size() + record.uuid.size();
  for (const KIVAttachmentData& a : record.attachments) {
    stored += a.data.size() + a.fileName.size() + a.mimeTag.size();
  }
  for (const KIVAddressData& a : record.recipients) {
    stored += a.name.size() + a.address.size() + a.addressType.size();
  }
  std::printf(
      "%llu stored, %zu recipients, %zu attachments, to %zu, "
      "visiting %zu%s",
      static_cast<unsigned long long>(stored), record.recipients.size(),
      record.attachments.size(), record.toText.size(), visiting.str().size(),
      record.parseError.empty() ? "" : ", parseError");
  return 0;
}

#ifdef KIVMSG_HAVE_TESTHOST
int runModule(const std::string& modulePath, const std::string& path) {
  kivhost::Host host(modulePath);
  if (!host.loaded()) {
    std::printf("module not loaded: %s", host.error.c_str());
    return 1;
  }
  const REALclassDefinition* cls = host.findClass("KIVClass");
  REALobject instance = host.newInstance(cls);
  // The walk's "Visiting " texts go to this process's standard output,
  // which is our report: send them elsewhere for the call.
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  REALstring name = host.newString(path);
  const std::int32_t result = host.callInteger(
      instance, "ParseMSGFile( fileName as String ) as Integer", name);
  host.releaseString(name);
  std::fflush(stdout);
  std::cout.flush();
  dup2(saved, 1);
  close(null);
  close(saved);
  const std::int32_t count =
      host.callInteger(instance, "GetNumberOfAttachments( ) as Integer");
  std::uint64_t bytes = 0;
  for (std::int32_t i = 0; i <= count; ++i) {
    REALstring n = host.callString(
        instance, "GetAttachmentName( number as Integer ) as String", i);
    REALstring m = host.callString(
        instance, "GetAttachmentMIMETag( number as Integer ) as String", i);
    REALmemoryBlock d = host.callMemoryBlock(
        instance, "GetAttachmentData( number as Integer ) as MemoryBlock", i);
    if (d != nullptr) {
      bytes += host.bytesOf(d).size();
      host.releaseBlock(d);
    }
    host.releaseString(n);
    host.releaseString(m);
  }
  host.deleteInstance(instance);
  std::printf("ParseMSGFile %d, %d attachments (%llu bytes), live %zu/%zu",
              result, count, static_cast<unsigned long long>(bytes),
              host.liveStrings(), host.liveBlocks());
  return host.liveStrings() == 0 && host.liveBlocks() == 0 &&
                 host.releasedTwice == 0 && host.releasedUnknown == 0
             ? 0
             : 1;
}
#endif

// Prints the path of the stream that declares the most bytes.
int runLargest(const std::string& path) {
  SSFUNCTIONS::Storage storage(path);
  if (!storage.open()) {
    return 0;
  }
  std::string best;
  std::uint32_t bestSize = 0;
  for (const auto& entry : kivrobust::listing(storage)) {
    if (entry.second.empty() || entry.second[0] != 'S') {
      continue;
    }
    SSFUNCTIONS::Stream stream(&storage, entry.first);
    if (best.empty() || stream.size() > bestSize) {
      best = entry.first;
      bestSize = stream.size();
    }
  }
  std::printf("%s", best.c_str());
  return 0;
}

// ----------------------------------------------------- runs in the parent

std::uint64_t folderBytes(const std::string& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) {
      total += it->file_size(ec);
    }
  }
  return total;
}

using Figures = kivrobust::ProcessRun;

// Runs `argv` in a process of its own; its standard output is the report
// (or only counted, for a tool whose output is its result).
Figures measure(const std::vector<std::string>& argv, bool countOutput) {
  // A run still going after a minute is a hang to report, not to wait for;
  // one past 2 GiB is a runaway that would take the machine with it.
  return kivrobust::runProcess(argv, 60, countOutput ? 0 : 4096, 2048);
}

void row(const std::string& group, const std::string& name, std::size_t size,
         const std::string& path, const Figures& f,
         const std::string& outcome) {
  std::printf("| %s | %s | %.1f | %s | %s | %.1f | %.1f |\n", group.c_str(),
              name.c_str(), double(size) / 1024, path.c_str(), outcome.c_str(),
              double(f.peakKiB) / 1024, f.seconds * 1000);
  std::fflush(stdout);
}

std::string describe(const Figures& f) {
  std::string s = f.output;
  if (f.timedOut || f.tooLarge) {
    s += (s.empty() ? "" : "; ") +
         std::string(f.tooLarge ? "killed past 2 GiB" : "killed after 60 s");
  }
  if (!f.exited) {
    s += (s.empty() ? "" : "; ") + std::string("signal ") +
         std::to_string(f.status);
  } else if (f.status != 0) {
    s += (s.empty() ? "" : "; ") + std::string("exit ") +
         std::to_string(f.status);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = "/proc/self/exe";
  char resolved[4096];
  const ssize_t len = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (len > 0) {
    resolved[len] = '\0';
    self = resolved;
  }
  std::uint32_t scale = 16;
  std::vector<std::string> matches;
  std::string kivmsg;
  std::string module;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--run-reader" && i + 1 < argc) {
      return runReader(value);
    } else if (a == "--run-walk" && i + 1 < argc) {
      return runWalk(value);
#ifdef KIVMSG_HAVE_TESTHOST
    } else if (a == "--run-module" && i + 2 < argc) {
      return runModule(value, argv[i + 2]);
#endif
    } else if (a == "--run-largest" && i + 1 < argc) {
      return runLargest(value);
    } else if (a == "--idle") {
      return 0;
    } else if (a == "--scale" && i + 1 < argc) {
      scale =
          static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
      ++i;
    } else if (a == "--match" && i + 1 < argc) {
      matches.push_back(value);
      ++i;
    } else if (a == "--kivmsg" && i + 1 < argc) {
      kivmsg = value;
      ++i;
    } else if (a == "--module" && i + 1 < argc) {
      module = value;
      ++i;
    } else {
      std::fprintf(stderr,
                   "usage: damage_figures [--scale N] [--match TEXT] "
                   "[--kivmsg PATH] [--module PATH]\n");
      return 2;
    }
  }

  // Every run starts as a copy of this process, and a peak resident size
  // counts what the copy held before it became the program measured: write
  // the files out and give their memory back before the first run.
  struct Prepared {
    std::string group, name;
    std::size_t size;
    std::unique_ptr<kivtest::TempFile> file;
  };
  std::vector<Prepared> prepared;
  {
    std::vector<kivrobust::DamageCase> cases = kivrobust::damageCases(scale);
    for (kivrobust::DamageCase& c : cases) {
      const std::string label = c.group + ": " + c.name;
      bool wanted = matches.empty();
      for (const std::string& m : matches) {
        wanted = wanted || label.find(m) != std::string::npos;
      }
      if (!wanted) {
        continue;
      }
      prepared.push_back({c.group, c.name, c.image.size(),
                          std::make_unique<kivtest::TempFile>(c.image)});
      kivtest::Bytes().swap(c.image);
    }
  }
  malloc_trim(0);

  const Figures idle = measure({self, "--idle"}, false);
  std::printf("scale %u; an idle run of this program peaks at %.1f MiB\n\n",
              scale, double(idle.peakKiB) / 1024);
  std::printf(
      "| class | case | file KiB | through | outcome | peak MiB | ms |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Prepared& c : prepared) {
    const kivtest::TempFile& file = *c.file;
    const std::size_t size = c.size;
    Figures f = measure({self, "--run-reader", file.path}, false);
    row(c.group, c.name, size, "reader", f, describe(f));
    f = measure({self, "--run-walk", file.path}, false);
    row(c.group, c.name, size, "walk", f, describe(f));
#ifdef KIVMSG_HAVE_TESTHOST
    if (!module.empty()) {
      f = measure({self, "--run-module", module, file.path}, false);
      row(c.group, c.name, size, "module", f, describe(f));
    }
#endif
    if (!kivmsg.empty()) {
      // cat reads the stream that declares the most bytes.
      const std::string largest =
          measure({self, "--run-largest", file.path}, false).output;
      const std::string folder = file.path + ".out";
      // Each command with the output it writes counted, not kept.
      const std::vector<std::vector<std::string>> commands = {
          {"show", file.path},
          {"json", file.path},
          {"json", "--with-data", file.path},
          {"extract", "-o", folder, file.path},
          {"body", "--text", file.path},
          {"body", "--html", file.path},
          {"body", "--rtf", file.path},
          {"ls", file.path},
          {"ls", "--json", file.path},
          {"cat", file.path, largest.empty() ? "/" : largest},
      };
      for (const auto& command : commands) {
        std::vector<std::string> run{kivmsg};
        run.insert(run.end(), command.begin(), command.end());
        f = measure(run, true);
        std::string label = "kivmsg";
        for (const std::string& word : command) {
          if (word == file.path || word == folder) {
            break;
          }
          label += " " + word;
        }
        if (label == "kivmsg extract -o") {
          label = "kivmsg extract";
        }
        std::string outcome = f.tooLarge   ? "killed past 2 GiB"
                              : f.timedOut ? "killed after 60 s"
                              : f.exited   ? "exit " + std::to_string(f.status)
                                         : "signal " + std::to_string(f.status);
        outcome += ", " + std::to_string(f.outputBytes) + " bytes out";
        if (command.front() == "extract") {
          outcome +=
              ", " + std::to_string(folderBytes(folder)) + " bytes written";
          std::error_code ec;
          std::filesystem::remove_all(folder, ec);
        }
        row(c.group, c.name, size, label, f, outcome);
      }
    }
  }
  return 0;
}
