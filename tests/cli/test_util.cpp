#include "tests/cli/test_util.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include "cli/app.h"
#include "testing/msg_files.h"

namespace clitest {
namespace fs = std::filesystem;

kivtest::Bytes wide(const std::string& utf8) {
  kivtest::Bytes out;
  auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<unsigned char>(u));
    out.push_back(static_cast<unsigned char>(u >> 8));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    std::size_t length = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      length = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      length = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      length = 2;
    }
    for (std::size_t k = 1; k < length; ++k) {
      cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  for (;;) {
    const fs::path candidate =
        fs::temp_directory_path() / ("kivmsg-cli-" + std::to_string(seed) +
                                     "-" + std::to_string(counter++));
    if (fs::create_directory(candidate)) {
      path = candidate.string();
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

Run runTool(const std::vector<std::string>& args, const std::string& input) {
  std::vector<const char*> argv = {"kivmsg"};
  for (const std::string& a : args) {
    argv.push_back(a.c_str());
  }
  Run run;
  kivcli::Output out(&run.out);
  std::ostringstream err;
  std::istringstream in(input);
  kivcli::Io io{out, err, in};
  run.status = kivcli::run(static_cast<int>(argv.size()), argv.data(), io);
  run.err = err.str();
  return run;
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

namespace {
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}
}  // namespace

Run runProgram(const std::string& arguments) {
  return runProgramAt(KIVMSG_BINARY, arguments);
}

Run runProgramAt(const std::string& program, const std::string& arguments) {
  TempDir dir;
  const std::string out = dir.path + "/out";
  const std::string err = dir.path + "/err";
  const std::string command = shellQuote(program) + " " + arguments + " >" +
                              shellQuote(out) + " 2>" + shellQuote(err) +
                              " </dev/null";
  const int raw = std::system(command.c_str());
  Run run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

Run runProgramFed(const std::string& arguments, const std::string& input) {
  TempDir dir;
  const std::string out = dir.path + "/out";
  const std::string err = dir.path + "/err";
  const std::string command = shellQuote(KIVMSG_BINARY) + " " + arguments +
                              " >" + shellQuote(out) + " 2>" + shellQuote(err);
  // A program that has read enough closes the pipe early: the rest of the
  // input must not end the test by a signal.
  void (*before)(int) = std::signal(SIGPIPE, SIG_IGN);
  FILE* pipe = ::popen(command.c_str(), "w");
  Run run;
  if (pipe != nullptr) {
    std::fwrite(input.data(), 1, input.size(), pipe);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::signal(SIGPIPE, before);
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

ChildRun runChild(const std::vector<std::string>& args, int outFd,
                  std::uint64_t fileSizeLimit,
                  const std::vector<std::string>& environment,
                  std::uint64_t memoryLimit) {
  TempDir dir;
  const std::string errPath = dir.path + "/err";
  // Everything the child needs is made before fork: after it, in a
  // program with threads, only plain system calls are safe.
  std::vector<std::string> words = {KIVMSG_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) {
    argv.push_back(&w[0]);
  }
  argv.push_back(nullptr);
  std::vector<std::string> variables = environment;
  for (char** e = environ; *e != nullptr; ++e) {
    variables.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& v : variables) {
    envp.push_back(&v[0]);
  }
  envp.push_back(nullptr);
  const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int nullFd = ::open("/dev/null", O_RDONLY);
  ChildRun run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (fileSizeLimit != 0) {
      const struct rlimit limit = {static_cast<rlim_t>(fileSizeLimit),
                                   static_cast<rlim_t>(fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (memoryLimit != 0) {
      const struct rlimit limit = {static_cast<rlim_t>(memoryLimit),
                                   static_cast<rlim_t>(memoryLimit)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::dup2(nullFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(errFd);
  ::close(nullFd);
  if (pid < 0) {
    return run;
  }
  int raw = 0;
  struct rusage usage = {};
  while (::wait4(pid, &raw, 0, &usage) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(raw)) {
    run.status = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    run.signal = WTERMSIG(raw);
  }
  run.peakKiB = usage.ru_maxrss;
  run.err = slurp(errPath);
  return run;
}

std::string corpusFolder() {
  const fs::path folder = fs::path(KIVMSG_CORPUS_DIR) / "msg";
  std::error_code ec;
  return fs::is_directory(folder, ec) ? folder.string() : std::string();
}

std::vector<std::string> corpusFiles() {
  const std::string folder = corpusFolder();
  return folder.empty() ? std::vector<std::string>()
                        : kivtest::msgFilesIn(folder);
}

}  // namespace clitest
