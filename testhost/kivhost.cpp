// kivhost: runs message files through the plug-in module as a host program
// would, and prints one JSON line per file with what the class instance
// then shows. Exits 0 when every file parsed with result 1, 1 otherwise,
// 2 on a usage error.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "testhost/host.h"
#include "testhost/platform.h"
#include "testhost/report.h"

namespace {

const char kUsage[] =
    "usage: kivhost [--module PATH] [--same-instance] FILE...\n"
    "  --module PATH     the plug-in module to load (default: the one beside\n"
    "                    this program)\n"
    "  --same-instance   parse every file with one KIVClass instance instead\n"
    "                    of a new one per file\n";

int usageError(const std::string& message) {
  std::cerr << "kivhost: error: " << message << "\n" << kUsage;
  return 2;
}

std::string defaultModulePath(const char* argv0) {
  std::string self = kivhost::executablePath();
  if (self.empty()) {
    self = argv0 != nullptr ? argv0 : "";
  }
  return kivhost::directoryOf(self) + "/" + kivhost::kModuleFileName;
}

}  // namespace

int main(int argc, char** argv) {
  std::string modulePath;
  bool sameInstance = false;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      files.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--same-instance") {
      sameInstance = true;
    } else if (arg == "--module") {
      if (i + 1 >= argc) {
        return usageError("--module needs a path");
      }
      modulePath = argv[++i];
    } else if (arg.compare(0, 9, "--module=") == 0) {
      modulePath = arg.substr(9);
    } else {
      return usageError("unknown option " + arg);
    }
  }
  if (files.empty()) {
    return usageError("no files given");
  }
  if (modulePath.empty()) {
    modulePath = defaultModulePath(argc > 0 ? argv[0] : nullptr);
  }
  kivhost::setBinaryStdout();

  try {
    kivhost::Host host(modulePath);
    if (!host.loaded()) {
      std::cerr << "kivhost: error: " << host.error << "\n";
      return 1;
    }
    const REALclassDefinition* kivClass = host.findClass("KIVClass");
    if (kivClass == nullptr) {
      std::cerr << "kivhost: error: " << modulePath
                << " registered no class KIVClass\n";
      return 1;
    }
    bool allParsed = true;
    REALobject shared = sameInstance ? host.newInstance(kivClass) : nullptr;
    for (const std::string& file : files) {
      REALobject instance =
          shared != nullptr ? shared : host.newInstance(kivClass);
      const nlohmann::ordered_json report =
          kivhost::reportFile(host, instance, file);
      if (report["result"] != 1) {
        allParsed = false;
      }
      if (shared == nullptr) {
        host.deleteInstance(instance);
      }
      std::cout << kivhost::toLine(report) << "\n";
      std::cout.flush();
    }
    if (shared != nullptr) {
      host.deleteInstance(shared);
    }
    return allParsed ? 0 : 1;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "kivhost: error: " << e.what() << "\n";
    return 1;
  }
}
