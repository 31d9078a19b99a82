// Damage is said, never silent, and never breaks the output. The damage
// cases of the robustness suite that cost what the model reads (a file cut
// short, claims past its end, chains that loop or break) come out of the
// tool as the container's note, in json's "warnings" and on standard error,
// with exit status 1; harmless header values give none and exit 0; and
// everywhere the exit status is 1 exactly where some warning or failure was
// given. (Damage to links and nesting lies where the storage walks go, not
// the model: the tool says what the model meets of it, in its own words.)
// Cut and randomly damaged files give valid output from every command.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/filenames.h"
#include "cli/props.h"
#include "cli/show.h"
#include "message/limits.h"
#include "message/textcodec.h"
#include "reader/bodies.h"
#include "reader/message_json.h"
#include "reader/page.h"
#include "testing/damage_cases.h"
#include "testing/example_message.h"
#include "testing/temp_file.h"
#include "tests/cli/test_util.h"
#include "tests/message/msg_builder.h"

namespace kivcli {
namespace {

using kivreader::fileJsonLine;
using kivreader::JsonOptions;
using kivreader::messagePage;

using nlohmann::json;

TEST(Damage, EveryNotedCaseIsAWarningWithExitStatusOne) {
  std::size_t noted = 0;
  for (const kivrobust::DamageCase& c : kivrobust::damageCases(1)) {
    SCOPED_TRACE(c.group + ": " + c.name);
    kivtest::TempFile file(c.image);
    // --with-data reads every stream the container can give: each note it
    // must give is met by then.
    const clitest::Run run =
        clitest::runTool({"json", "--with-data", file.path});
    const json line = json::parse(run.out);
    if (!line["ok"].get<bool>()) {
      EXPECT_EQ(1, run.status);
      EXPECT_NE(std::string::npos, run.err.find("kivmsg: error: " + file.path))
          << run.err;
      continue;
    }
    const json& warnings = line["warnings"];
    // Every warning is on standard error too, naming the file and where.
    for (const json& w : warnings) {
      EXPECT_NE(std::string::npos,
                run.err.find("kivmsg: warning: " + file.path + ": " +
                             w["where"].get<std::string>() + ": " +
                             w["what"].get<std::string>()))
          << w << "\n"
          << run.err;
    }
    EXPECT_EQ(warnings.empty() ? 0 : 1, run.status) << run.err;
    if (c.group == "header") {
      EXPECT_EQ(json::array(), warnings);
    } else if (!c.note.empty() &&
               (c.group == "truncated" || c.group == "huge" ||
                c.group == "cycle" || c.group == "broken")) {
      ++noted;
      bool said = false;
      for (const json& w : warnings) {
        said = said ||
               w["what"].get<std::string>().find(c.note) != std::string::npos;
      }
      EXPECT_TRUE(said) << "no warning says \"" << c.note << "\": " << warnings;
    }
    // The other commands agree on the status: 1 with a word of why.
    for (const char* command : {"show", "props"}) {
      const clitest::Run other = clitest::runTool({command, file.path});
      EXPECT_EQ(other.err.find("warning:") == std::string::npos ? 0 : 1,
                other.status)
          << command << "\n"
          << other.err;
    }
  }
  EXPECT_GT(noted, 10u);
}

// Everything the commands make of a message, so that damage anywhere in
// the file reaches every one of them: each gives valid UTF-8 (JSON that
// parses), and every attachment a name to be written under.
void renderAll(const std::string& path) {
  const kivmsg::LoadResult loaded = kivmsg::load(path);
  if (!loaded.ok()) {
    return;
  }
  const kivmsg::Message& m = *loaded.message;
  Style plain;
  const kivreader::Bodies bodies = kivreader::messageBodies(m);
  EXPECT_TRUE(kivmsg::isValidUtf8(bodies.text.text));
  EXPECT_TRUE(kivmsg::isValidUtf8(bodies.html.text));
  EXPECT_TRUE(kivmsg::isValidUtf8(showText(m, bodies.text.text, plain)));
  EXPECT_TRUE(kivmsg::isValidUtf8(messagePage(m).html));
  std::vector<kivreader::Warning> met;
  EXPECT_TRUE(json::accept(fileJsonLine(path, m, JsonOptions{true}, met)));
  EXPECT_TRUE(kivmsg::isValidUtf8(propertiesText(m, true)));
  EXPECT_TRUE(json::accept(jsonLine(propertiesJson(m, true))));
  for (const kivmsg::Attachment& a : m.attachments) {
    EXPECT_FALSE(safeFileName(a.fileName(), 1, a.mimeTag).empty());
  }
}

TEST(Damage, TheExampleCutAtEveryLengthRendersEverywhere) {
  const kivtest::Bytes sound = kivtest::exampleMessage();
  for (std::size_t length = 0; length < sound.size(); length += 61) {
    SCOPED_TRACE(length);
    kivtest::TempFile file(
        kivtest::Bytes(sound.begin(), sound.begin() + length));
    renderAll(file.path);
  }
}

TEST(Damage, RandomDamageRendersEverywhere) {
  const kivtest::Bytes sound = kivtest::exampleMessage();
  std::mt19937 random(12345);
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    kivtest::Bytes damaged = sound;
    for (int k = 0; k < 8; ++k) {
      damaged[random() % damaged.size()] = static_cast<unsigned char>(random());
    }
    kivtest::TempFile file(damaged);
    renderAll(file.path);
  }
}

TEST(Damage, MessagesNestedPastTheLimitAreAWarning) {
  // Each embedded message holds the next, past the depth the model loads.
  kivtest::MsgBuilder b;
  std::string at;
  for (std::uint32_t depth = 0; depth < kivmsg::kMaxEmbeddedDepth + 3;
       ++depth) {
    const std::string a = at + kivtest::attachment(0);
    b.inlineValue(a, 0x3705, 0x0003, kivtest::le(5, 4)).entry(a, 0x3701000D, 0);
    at = kivtest::embedded(a);
    b.storage(at);
  }
  kivtest::TempFile file(b.build());
  const clitest::Run run = clitest::runTool({"json", file.path});
  EXPECT_EQ(1, run.status);
  const json line = json::parse(run.out);
  ASSERT_FALSE(line["warnings"].empty());
  EXPECT_EQ("limit-reached", line["warnings"][0]["kind"]);
  EXPECT_EQ("/", line["warnings"][0]["where"]);
  EXPECT_NE(std::string::npos,
            line["warnings"][0]["what"].get<std::string>().find("nest more"))
      << line["warnings"];
  EXPECT_NE(std::string::npos, run.err.find("nest more")) << run.err;
}

}  // namespace
}  // namespace kivcli
