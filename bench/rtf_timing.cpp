// Prints what converting an RTF body costs: the plain-text rendering (which
// also takes encapsulated HTML and text back out) and the HTML one, on the
// largest RTF body of the real messages, the largest of those that are
// RTF of their own, and 10 MB of generated RTF
// (paragraphs in several fonts and colours, lists, a table, links and
// a PNG picture). Time per MB is the best of several rounds; peak memory is
// what one conversion adds to a child process's resident high-water mark
// (Linux). Nothing is asserted.
//
//   rtf_timing [--rounds N] [--corpus DIR]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "convert/rtfbody.h"
#include "convert/rtfhtml.h"
#include "kivmsg/message.h"

namespace {

using Clock = std::chrono::steady_clock;

// The largest decompressed RTF body of the .msg files in `folder`, and
// which file it is from; with `ownOnly`, of the bodies that are RTF of
// their own (not made from HTML), which are those shown as HTML.
std::string largestCorpusRtf(const std::string& folder, bool ownOnly,
                             std::string& from) {
  namespace fs = std::filesystem;
  std::string largest;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".msg") {
      continue;
    }
    const kivmsg::LoadResult loaded = kivmsg::load(entry.path().string());
    if (!loaded.message || loaded.message->rtfCompressed.empty()) {
      continue;
    }
    const kivmsg::RtfResult rtf = loaded.message->rtf();
    const std::string text(rtf.rtf.begin(), rtf.rtf.end());
    if (ownOnly &&
        kivconvert::rtfBodyKind(text) == kivconvert::RtfBodyKind::FromHtml) {
      continue;
    }
    if (text.size() > largest.size()) {
      largest = text;
      from = entry.path().filename().string();
    }
  }
  return largest;
}

// About `bytes` of RTF as a rich-text mail program writes it.
std::string generatedRtf(std::size_t bytes) {
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 "
      "Arial;}{\\f1\\froman\\fcharset0 Times New Roman;}{\\f2\\fnil\\fcharset2 "
      "Symbol;}}{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
      "\\viewkind4\\uc1\\pard\\f0\\fs20 ";
  const std::string block =
      "\\pard\\sa120 Dear {\\b reader}, this is {\\i a paragraph} in "
      "\\cf1 red\\cf0  and {\\ul underlined} text with an accent \\'e9 and "
      "\\u8364? a euro.\\par"
      "{\\pntext\\f2\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf2\\pnindent0{\\pntxtb"
      "\\'B7}}\\fi-360\\li720 a listed item\\par"
      "\\pard{\\field{\\*\\fldinst{HYPERLINK \"https://example.com/\"}}"
      "{\\fldrslt{\\ul\\cf2 a link}}}\\f1\\fs24  in another font\\f0\\fs20\\par"
      "\\trowd\\clbrdrt\\brdrs\\cellx2880\\cellx5760\\pard\\intbl one\\cell "
      "two\\cell\\row\\pard\\par"
      "{\\pict\\pngblip\\picw1\\pich1\\picwgoal240\\pichgoal240 "
      "89504e470d0a1a0a0000000d4948445200000001000000010806000000}\\par\r\n";
  while (rtf.size() < bytes) {
    rtf += block;
  }
  return rtf + "}";
}

double bestSeconds(int rounds, const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const Clock::time_point start = Clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// A line of /proc/self/status, in KiB; -1 where there is none.
long statusKiB(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) {
    return -1;
  }
  char line[256];
  long value = -1;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      value = std::atol(line + length + 1);
    }
  }
  std::fclose(status);
  return value;
}

// What one run adds to the resident memory of a child process at its
// highest: the child gives back the heap it holds free, starts its
// high-water mark again (clear_refs 5), and runs.
long peakAddedKiB(const std::function<void()>& run) {
  int channel[2];
  if (pipe(channel) != 0) {
    return -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    malloc_trim(0);
    if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", clear);
      std::fclose(clear);
    }
    const long before = statusKiB("VmRSS");
    run();
    const long added = statusKiB("VmHWM") - before;
    const ssize_t written = write(channel[1], &added, sizeof added);
    _exit(written == sizeof added ? 0 : 1);
  }
  close(channel[1]);
  long added = -1;
  if (read(channel[0], &added, sizeof added) != sizeof added) {
    added = -1;
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return added;
}

void row(const char* input, const char* conversion, const std::string& rtf,
         int rounds, const std::function<std::size_t()>& convert) {
  std::size_t outBytes = 0;
  const double seconds = bestSeconds(rounds, [&] { outBytes = convert(); });
  const long peak = peakAddedKiB([&] { convert(); });
  const double megabytes = static_cast<double>(rtf.size()) / 1e6;
  std::printf(
      "| %s | %s | %.2f MB | %.1f ms | %.1f ms/MB | %.0f MB/s | "
      "%.2f MB out | %.1f MiB |\n",
      input, conversion, megabytes, seconds * 1e3, seconds * 1e3 / megabytes,
      megabytes / seconds, static_cast<double>(outBytes) / 1e6, peak / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::string corpus = KIVMSG_CORPUS_DIR "/msg";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--corpus") == 0) {
      corpus = argv[i + 1];
    }
  }
  std::printf(
      "| input | conversion | RTF | time | per MB | speed | output "
      "| peak memory added |\n|---|---|---|---|---|---|---|---|\n");
  std::string from;
  std::string fromOwn;
  const std::string largest = largestCorpusRtf(corpus, false, from);
  const std::string largestOwn = largestCorpusRtf(corpus, true, fromOwn);
  const std::string generated = generatedRtf(10u << 20);
  struct Input {
    std::string name;
    const std::string* rtf;
  };
  const Input inputs[] = {
      {"largest corpus RTF (" + from + ")", &largest},
      {"largest RTF-only body (" + fromOwn + ")", &largestOwn},
      {"10 MB generated", &generated}};
  for (const Input& input : inputs) {
    if (input.rtf->empty()) {
      std::printf("| %s | skipped: no corpus at %s |\n", input.name.c_str(),
                  corpus.c_str());
      continue;
    }
    row(input.name.c_str(), "text rendering", *input.rtf, rounds,
        [&] { return kivconvert::bodyFromRtf(*input.rtf).text.size(); });
    row(input.name.c_str(), "HTML", *input.rtf, rounds,
        [&] { return kivconvert::htmlFromRtf(*input.rtf).html.size(); });
  }
  return 0;
}
