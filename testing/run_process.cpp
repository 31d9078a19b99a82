#include "testing/run_process.h"

#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kivrobust {

namespace {

// The resident size of a running process, from /proc; 0 when unknown.
std::size_t residentMiB(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/statm";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    return 0;
  }
  unsigned long size = 0;
  unsigned long resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  if (n != 2) {
    return 0;
  }
  return static_cast<std::size_t>(resident) *
         static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

}  // namespace

ProcessRun runProcess(const std::vector<std::string>& argv, double limitSeconds,
                      std::size_t keep, std::size_t limitMiB) {
  ProcessRun run;
  int pipeFds[2];
  if (argv.empty() || pipe(pipeFds) != 0) {
    return run;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return run;
  }
  if (child == 0) {
    dup2(pipeFds[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(pipeFds[0]);
    execv(args[0], args.data());
    _exit(127);
  }
  run.started = true;
  close(pipeFds[1]);
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                         start)
        .count();
  };
  char buffer[65536];
  for (;;) {
    struct pollfd p = {pipeFds[0], POLLIN, 0};
    const int ready = poll(&p, 1, 200);
    if (limitSeconds > 0 && elapsed() > limitSeconds) {
      run.timedOut = true;
      kill(child, SIGKILL);
      break;
    }
    if (limitMiB > 0 && residentMiB(child) > limitMiB) {
      run.tooLarge = true;
      kill(child, SIGKILL);
      break;
    }
    if (ready <= 0) {
      continue;
    }
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    run.outputBytes += static_cast<std::uint64_t>(n);
    if (run.output.size() < keep) {
      run.output.append(buffer,
                        std::min<std::size_t>(static_cast<std::size_t>(n),
                                              keep - run.output.size()));
    }
  }
  close(pipeFds[0]);
  int status = 0;
  struct rusage usage;
  wait4(child, &status, 0, &usage);
  run.seconds = elapsed();
  run.peakKiB = usage.ru_maxrss;
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return run;
}

}  // namespace kivrobust
