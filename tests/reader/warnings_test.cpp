// The warnings of a file in the order of its storages: what an output met
// deriving a message's bodies follows what loading that message met.

#include "reader/warnings.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kivreader {
namespace {

TEST(Warnings, PlaceWhatAnOutputMetAfterItsMessagesOwn) {
  using kivmsg::WarningKind;
  kivmsg::Message m;
  // Load warnings are set here without a storage; the path in each expected line comes from where
  // the object holding the warning sits in the tree.
  m.warnings = {{WarningKind::ChainLoop, "top load"}};
  kivmsg::Attachment plain;
  plain.number = 1;
  plain.warnings = {{WarningKind::Duplicate, "attachment load"}};
  kivmsg::Attachment holder;
  holder.number = 3;
  holder.message = std::make_unique<kivmsg::Message>();
  holder.message->warnings = {{WarningKind::MissingStream, "inner load"}};
  m.attachments.push_back(std::move(plain));
  m.attachments.push_back(std::move(holder));
  const std::string inner = embeddedPath("/", m.attachments[1]);
  EXPECT_EQ("/__attach_version1.0_#00000003/__substg1.0_3701000D", inner);
  // The root's "/" is not doubled in the path above, while a deeper path gets a slash before the
  // next storage. A default attachment counts as number 0.
  EXPECT_EQ(inner + "/__attach_version1.0_#00000000/__substg1.0_3701000D",
            embeddedPath(inner, kivmsg::Attachment()));

  // Both entries come after loading, yet they must not stay together: "top body" belongs before
  // attachment 1's warning, "inner body" after "inner load".
  const std::vector<Warning> met = {
      {WarningKind::RtfDamaged, "/", "top body"},
      {WarningKind::RtfDamaged, inner, "inner body"}};
  // Joining kind, storage and text into one string lets a single comparison check all three along
  // with the order.
  std::vector<std::string> order;
  for (const Warning& w : gatherWarnings(m, met)) {
    order.push_back(std::string(kivmsg::warningKindName(w.kind)) + " " +
                    w.where + " " + w.what);
  }
  const std::vector<std::string> expected = {
      "chain-loop / top load", "rtf-damaged / top body",
      "duplicate /__attach_version1.0_#00000001 attachment load",
      "missing-stream " + inner + " inner load",
      "rtf-damaged " + inner + " inner body"};
  EXPECT_EQ(expected, order);
}

}  // namespace
}  // namespace kivreader
