// Every kivmsg command on every class of damage, and on every file kept in
// fuzz/regressions/: each run ends by itself (a minute is the hang limit,
// not a speed target), with a status the tool documents, and writes output
// in proportion to the file.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/cfb_builder.h"
#include "testing/damage_cases.h"
#include "testing/run_process.h"
#include "testing/temp_file.h"

namespace {

using kivrobust::ProcessRun;
using kivtest::TempFile;

constexpr double kHangSeconds = 60;
// Past this a run is a runaway, killed before it takes the machine (the
// memory bound proper is the damage figures' to measure).
constexpr std::size_t kRunawayMiB = 1024;

std::vector<std::vector<std::string>> commands(const std::string& file,
                                               const std::string& folder) {
  return {
      {"show", file},
      {"json", file},
      {"json", "--with-data", file},
      {"props", file},
      {"props", "--json", "--with-data", file},
      {"html", file},
      {"extract", "-o", folder, file},
      {"eml", file},
      {"eml", "-o", folder, file},
      {"eml", "--keep-rtf", file},
      {"body", "--text", file},
      {"body", "--html", file},
      {"body", "--rtf", file},
      {"ls", file},
      {"ls", "--json", file},
      {"cat", file, "/__substg1.0_0037001F"},
      {"cat", file, "/__attach_version1.0_#00000000/__substg1.0_37010102"},
      {"cat", file, "/__substg1.0_10130102"},
  };
}

std::string label(const std::vector<std::string>& command) {
  std::string s = command.front();
  if (command.size() > 1 && command[1].rfind("--", 0) == 0) {
    s += " " + command[1];
  }
  return s;
}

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

// Runs every command on `image`.
void runAll(const std::string& name, const kivtest::Bytes& image) {
  TempFile file(image);
  const std::string folder = file.path + ".out";
  // A listing row carries its full path: up to 256 names of 31 bytes, 8 KiB
  // for an entry that takes 128 bytes of the file. Base64, JSON and the
  // diagnostics take less. So a tool linear in the file stays below 80
  // times it.
  const std::uint64_t bound = 80 * std::uint64_t(image.size()) + (1u << 20);
  for (const auto& command : commands(file.path, folder)) {
    SCOPED_TRACE(name + ": kivmsg " + label(command));
    std::vector<std::string> argv{KIVMSG_CLI_PATH};
    argv.insert(argv.end(), command.begin(), command.end());
    const ProcessRun run =
        kivrobust::runProcess(argv, kHangSeconds, 0, kRunawayMiB);
    const std::uint64_t written = folderBytes(folder);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut)
        << "still running after " << kHangSeconds << " s";
    EXPECT_FALSE(run.tooLarge)
        << "resident size past " << kRunawayMiB << " MiB";
    EXPECT_TRUE(run.exited) << "killed by signal " << run.status;
    if (run.exited) {
      EXPECT_LE(run.status, 2) << "an undocumented exit status";
    }
    EXPECT_LE(run.outputBytes, bound);
    EXPECT_LE(written, bound);
  }
}

std::vector<std::filesystem::path> regressionFiles() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator(KIVMSG_REGRESSIONS_DIR, ec)) {
    if (e.is_regular_file()) {
      files.push_back(e.path());
    }
  }
  return files;
}

kivtest::Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return kivtest::Bytes(std::istreambuf_iterator<char>(in),
                        std::istreambuf_iterator<char>());
}

TEST(CliDamage, EveryCommandOnEveryCaseEndsWithinBounds) {
  for (const kivrobust::DamageCase& c : kivrobust::damageCases(1)) {
    runAll(c.name, c.image);
  }
}

TEST(CliDamage, EveryCommandOnEveryRegressionFileEndsWithinBounds) {
  for (const auto& path : regressionFiles()) {
    runAll(path.filename().string(), readFile(path));
  }
}

// A message whose only body is `rtf`, stored uncompressed (its header's
// "MELA"), so that the file is as large as the RTF.
kivtest::Bytes rtfMessage(const std::string& rtf) {
  kivtest::Bytes stored;
  auto le32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      stored.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
  };
  le32(static_cast<std::uint32_t>(rtf.size() + 12));
  le32(static_cast<std::uint32_t>(rtf.size()));
  le32(0x414C454D);
  le32(0);
  stored.insert(stored.end(), rtf.begin(), rtf.end());
  kivtest::CfbBuilder b;
  b.addStream("/" + kivtest::prop("1009", "0102"), stored);
  return b.build();
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

// Bodies written in RTF of their own, hostile where the format lets a
// writer be: what converting them costs (html, eml, json, body --html)
// must grow with the file alone.
TEST(CliDamage, EveryCommandOnHostileRtfBodiesEndsWithinBounds) {
  const std::string head = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}";
  const std::pair<const char*, std::string> cases[] = {
      {"groups opened and never closed", head + repeated("{\\b x", 50000)},
      {"groups closed that were never opened",
       head + "words" + repeated("}", 50000) + " more"},
      {"a control word cut at the end", head + "words\\b"},
      {"huge sizes, indents and cell edges",
       head +
           repeated("\\fs2147483647\\li-2147483648\\sb99999999999 x\\par",
                    2000) +
           repeated("\\trowd" + repeated("\\cellx2147483647", 200) +
                        repeated("\\intbl c\\cell", 200) + "\\row",
                    20)},
      {"tables of many cells, merged and nested",
       head + repeated("\\trowd\\clvmgf\\cellx100\\clmgf\\cellx200"
                       "\\clmrg\\cellx300\\intbl a\\cell b\\cell"
                       "\\itap2 c\\nestcell\\cell\\row",
                       3000)},
      {"\\bin with a length past the end",
       head + "before\\bin999999999 " + std::string(100, '\x01')},
      {"pictures with odd hex, huge sizes and no page format",
       head + repeated("see {\\pict\\pngblip\\picw99999999\\pich99999999"
                       "\\picscalex99999 89504e47abc}"
                       "{\\pict\\emfblip 0102zz}{\\pict\\wmetafile8 0}",
                       3000)},
      {"links and fields",
       head + repeated("{\\field{\\*\\fldinst HYPERLINK \"javascript:alert(1)"
                       "\" \\\\l \"x\"}{\\fldrslt link}}",
                       3000)},
      {"lists deep and unknown",
       head + repeated("{\\listtext 1.}\\ls99999\\ilvl99 item\\par", 5000)},
      {"unknown destinations and words",
       head + repeated("{\\*\\unknown secret}\\zzzz123456789 \\u-70000? "
                       "\\uc99\\u20320 \\'zz",
                       5000)},
  };
  for (const auto& [name, rtf] : cases) {
    const kivtest::Bytes image = rtfMessage(rtf + "}");
    runAll(name, image);
    // Each is converted, or the case tests nothing of the converter. The
    // source follows the body in the record, so the whole record is kept.
    TempFile file(image);
    const ProcessRun json =
        kivrobust::runProcess({KIVMSG_CLI_PATH, "json", file.path},
                              kHangSeconds, 64 << 20, kRunawayMiB);
    EXPECT_NE(std::string::npos,
              json.output.find("\"htmlBodySource\":\"rtfConverted\""))
        << name;
  }
}

// Sound, but large where a writer allows: a message of 50,000 recipients of
// the To list, each with its type and name. No command's work may grow
// faster than the file; one that grew with the square of the recipients
// (converting to MIME once did) passes the hang limit here.
TEST(CliDamage, EveryCommandOnFiftyThousandRecipientsEndsWithinBounds) {
  kivtest::CfbBuilder b;
  // clang-format off
  const kivtest::Bytes typeTo = {
      0, 0, 0, 0, 0, 0, 0, 0,                          // the header
      0x03, 0x00, 0x15, 0x0C, 0x06, 0x00, 0x00, 0x00,  // 0C15, Integer32
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // To
  };
  // clang-format on
  for (std::uint32_t i = 0; i < 50000; ++i) {
    char storage[64];
    std::snprintf(storage, sizeof storage, "/__recip_version1.0_#%08X/", i);
    b.addStream(storage + std::string("__properties_version1.0"), typeTo);
    b.addStream(storage + kivtest::prop("3001", "001F"),
                kivtest::utf16le("Person " + std::to_string(i)));
  }
  runAll("50,000 recipients", b.build());
}

}  // namespace
