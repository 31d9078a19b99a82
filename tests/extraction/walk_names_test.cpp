// The walk resolves each child's name within the list it holds, as a path
// through the container would: of two children with one name, the path
// reaches the one listed later. Narrow and wide storages take different
// routes to that answer, so both are built here.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container/ssfunctions.h"
#include "extraction/kivfunctions.h"
#include "testing/cfb_builder.h"
#include "testing/temp_file.h"

namespace {

using kivtest::CfbBuilder;
using kivtest::prop;

// A storage at `parent` holding `fillers` unrelated streams and then two
// streams under one name, "first" before "second" in the child list.
CfbBuilder withTwins(const std::string& parent, const std::string& name,
                     int fillers) {
  CfbBuilder b;
  b.childOrder(kivtest::ChildOrder::Insertion)
      .treeShape(kivtest::TreeShape::RightChain);
  if (parent != "/") {
    b.addStorage(parent);
  }
  const std::string base = parent == "/" ? "" : parent;
  for (int i = 0; i < fillers; ++i) {
    b.addStream(base + "/filler" + std::to_string(i), "x");
  }
  b.addRawStream(parent, name, kivtest::bytes("first"), base + "/one");
  b.addRawStream(parent, name, kivtest::bytes("second"), base + "/two");
  return b;
}

KIVData walk(const CfbBuilder& b) {
  kivtest::TempFile file(b.build());
  SSFUNCTIONS::Storage storage(file.path);
  KIVData record;
  EXPECT_TRUE(storage.open());
  setVisitOutput(nullptr);
  visit(0, &storage, "/", record);
  setVisitOutput(&std::cout);
  return record;
}

TEST(VisitChildNames, TheLaterOfTwoSameNamedChildrenIsRead) {
  for (int fillers : {0, 3, 40}) {
    SCOPED_TRACE(fillers);
    const KIVData root = walk(withTwins("/", prop("0037", "001E"), fillers));
    EXPECT_EQ("second", root.subject);

    const std::string recipient = "/__recip_version1.0_#00000000";
    const KIVData r = walk(withTwins(recipient, prop("3001", "001E"), fillers));
    ASSERT_EQ(1u, r.recipients.size());
    EXPECT_EQ("second", r.recipients[0].name);

    // Appended bytes show that the stream reached twice is stored once.
    const std::string attachment = "/__attach_version1.0_#00000000";
    const KIVData a =
        walk(withTwins(attachment, prop("3701", "0102"), fillers));
    ASSERT_EQ(1u, a.attachments.size());
    EXPECT_EQ(kivtest::bytes("second"), a.attachments[0].data);
  }
}

TEST(VisitChildNames, AStreamShadowedByALaterStorageFailsTheWalk) {
  // The stream's own path reaches the storage listed after it, which is no
  // stream: the walk notes the failure and reads nothing of either.
  for (int fillers : {0, 40}) {
    SCOPED_TRACE(fillers);
    CfbBuilder b;
    b.childOrder(kivtest::ChildOrder::Insertion)
        .treeShape(kivtest::TreeShape::RightChain);
    for (int i = 0; i < fillers; ++i) {
      b.addStream("/filler" + std::to_string(i), "x");
    }
    const std::string name = prop("0037", "001E");
    b.addRawStream("/", name, kivtest::bytes("subject"), "/stream");
    b.addStorage("/" + name);
    const KIVData record = walk(b);
    EXPECT_EQ("", record.subject);
    EXPECT_EQ("ss->fail() == true", record.parseError);
  }
}

}  // namespace
