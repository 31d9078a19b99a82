// Every kind of warning is raised by some damaged file, in the storage the
// damage lies in, as the outputs gather them (the load, the attachment data
// read since, the bodies derived): a table from kind to a file that raises
// it, which must leave no kind of the library's list out.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivmsg/message.h"
#include "kivmsg/warning.h"
#include "message/limits.h"
#include "message/tags.h"
#include "reader/bodies.h"
#include "reader/warnings.h"
#include "testing/damage_cases.h"
#include "tests/message/msg_builder.h"

namespace kivreader {
namespace {

using kivmsg::WarningKind;
using kivtest::attachment;
using kivtest::Bytes;
using kivtest::le;
using kivtest::MsgBuilder;
using kivtest::recipient;

// Reads every attachment's data and derives every message's bodies, as an
// output would, and gathers what all of it met.
void meet(const kivmsg::Message& m, const std::string& where,
          std::vector<Warning>& met) {
  addWarnings(where, messageBodies(m).warnings, met);
  for (const kivmsg::Attachment& a : m.attachments) {
    static_cast<void>(a.data.bytes());
    if (a.message) {
      meet(*a.message, embeddedPath(where, a), met);
    }
  }
}

// The image of the damage case of that name.
Bytes damageCase(const std::string& name) {
  static const std::vector<kivrobust::DamageCase> cases =
      kivrobust::damageCases(1);
  for (const kivrobust::DamageCase& c : cases) {
    if (c.name == name) {
      return c.image;
    }
  }
  ADD_FAILURE() << "no damage case " << name;
  return {};
}

Bytes built(const std::function<void(MsgBuilder&)>& make) {
  MsgBuilder b;
  b.text("", kivmsg::kIdSubject, "subject");
  make(b);
  return b.build();
}

// RTF of its own with a picture that no page shows.
const char kMetafileRtf[] =
    "{\\rtf1\\ansi words {\\pict\\wmetafile8\\picw10\\pich10 0102}}";

std::string kindsAt(const std::vector<Warning>& warnings) {
  std::string said;
  for (const Warning& w : warnings) {
    said += std::string("\n  ") + kivmsg::warningKindName(w.kind) + " at " +
            w.where + ": " + w.what;
  }
  return said;
}

TEST(WarningKinds, EachIsRaisedWhereItsDamageLies) {
  const std::string attached = attachment(0);
  struct Case {
    WarningKind kind;
    std::string where;  // the storage the warning must be said in
    Bytes image;
    // Cut the file to its header once it is loaded: it shrinks under the
    // reader before the data is read.
    bool shrinks = false;
  };
  const Case cases[] = {
      {WarningKind::BytesPastEnd, "/", damageCase("inside the directory")},
      {WarningKind::ShortRead, attached, built([](MsgBuilder& b) {
         // Longer than the reader reads ahead, so that its bytes come from
         // the file when asked for.
         b.streamValue(attachment(0), kivmsg::kIdAttachData,
                       kivmsg::kTypeBinary, Bytes(100000, 'd'));
       }),
       true},
      {WarningKind::ChainLoop, "/",
       damageCase("the small-block table's chain loops")},
      {WarningKind::ChainBroken, attached,
       damageCase("a big-block chain runs into a free block")},
      {WarningKind::ClaimBeyondFile, "/", damageCase("the header alone")},
      {WarningKind::DirectoryCut, "/", damageCase("the directory chain loops")},
      {WarningKind::DirectoryLinks, "/",
       damageCase("a sibling link points at itself")},
      {WarningKind::Duplicate, "/", built([](MsgBuilder& b) {
         b.inlineValue("", 0x6903, kivmsg::kTypeInteger32, le(1, 4));
         b.inlineValue("", 0x6903, kivmsg::kTypeInteger32, le(2, 4));
       })},
      {WarningKind::SizeMismatch, recipient(0), built([](MsgBuilder& b) {
         b.stream(recipient(0), "__substg1.0_3001001F", {'A', 0});
         b.entry(recipient(0), 0x3001001F, 100);
       })},
      {WarningKind::MissingStream, attached,
       built([](MsgBuilder& b) { b.entry(attachment(0), 0x3707001F, 10); })},
      {WarningKind::StrayStream, "/", built([](MsgBuilder& b) {
         b.stream("", "__substg1.0_6905101F-00000000", {'s', 0});
       })},
      {WarningKind::MalformedValue, kivtest::embedded(attached),
       built([](MsgBuilder& b) {
         b.inlineValue(attachment(0), kivmsg::kIdAttachMethod,
                       kivmsg::kTypeInteger32, le(5, 4));
         b.streamValue(kivtest::embedded(attachment(0)), 0x6902,
                       kivmsg::kTypeGuid, {1, 2, 3});
       })},
      {WarningKind::PropertyStreamCut, recipient(0), built([](MsgBuilder& b) {
         b.propertyStream(recipient(0), {0, 0});
       })},
      {WarningKind::UnnumberedStorage, "/", built([](MsgBuilder& b) {
         b.text("/__recip_version1.0_#ann", kivmsg::kIdDisplayName, "Ann");
       })},
      {WarningKind::NamedMapDamaged, "/", built([](MsgBuilder& b) {
         b.cfb().addStream("/__nameid_version1.0/__substg1.0_00030102",
                           Bytes(7, 0));
       })},
      {WarningKind::CodePageUnavailable, "/", built([](MsgBuilder& b) {
         b.inlineValue("", kivmsg::kIdMessageCodepage, kivmsg::kTypeInteger32,
                       le(12345, 4));
         b.streamValue("", kivmsg::kIdBody, kivmsg::kTypeString8, {'a', 0x80});
       })},
      {WarningKind::LimitReached, "/", built([](MsgBuilder& b) {
         std::string at;
         for (std::uint32_t depth = 0; depth <= kivmsg::kMaxEmbeddedDepth;
              ++depth) {
           at += attachment(0);
           b.inlineValue(at, kivmsg::kIdAttachMethod, kivmsg::kTypeInteger32,
                         le(5, 4));
           at = kivtest::embedded(at);
           b.text(at, kivmsg::kIdSubject, "inner");
         }
       })},
      {WarningKind::WarningsLeftOut, "/", built([](MsgBuilder& b) {
         for (std::uint32_t i = 0; i <= kivmsg::kMaxWarningsPerObject; ++i) {
           b.inlineValue("", 0x6903, kivmsg::kTypeInteger32, le(i, 4));
           b.inlineValue("", 0x6903, kivmsg::kTypeInteger32, le(i, 4));
         }
       })},
      {WarningKind::RtfDamaged, "/", built([](MsgBuilder& b) {
         Bytes rtf = kivtest::compressedRtf("{\\rtf1\\ansi words}");
         rtf[12] ^= 0x01;  // its CRC
         b.streamValue("", kivmsg::kIdRtfCompressed, kivmsg::kTypeBinary, rtf);
       })},
      {WarningKind::RtfPictureLeftOut, kivtest::embedded(attached),
       built([&](MsgBuilder& b) {
         b.inlineValue(attachment(0), kivmsg::kIdAttachMethod,
                       kivmsg::kTypeInteger32, le(5, 4));
         b.streamValue(kivtest::embedded(attachment(0)),
                       kivmsg::kIdRtfCompressed, kivmsg::kTypeBinary,
                       kivtest::compressedRtf(kMetafileRtf));
       })},
  };
  std::set<WarningKind> raised;
  for (const Case& c : cases) {
    SCOPED_TRACE(kivmsg::warningKindName(c.kind));
    const kivtest::LoadedImage l = kivtest::loadImage(c.image);
    ASSERT_TRUE(l.result.ok()) << l.result.error;
    if (c.shrinks) {
      std::filesystem::resize_file(l.file->path, 512);
    }
    std::vector<Warning> met;
    meet(l.message(), "/", met);
    const std::vector<Warning> gathered = gatherWarnings(l.message(), met);
    const bool said =
        std::any_of(gathered.begin(), gathered.end(), [&](const Warning& w) {
          return w.kind == c.kind && w.where == c.where && !w.what.empty();
        });
    EXPECT_TRUE(said) << "not at " << c.where << ":" << kindsAt(gathered);
    raised.insert(c.kind);
  }
  // Every kind of the list, by number: a kind no case raises is named.
  std::string unraised;
  for (std::uint32_t n = 0; n <= 0xFFFF; ++n) {
    const auto kind = static_cast<WarningKind>(n);
    const std::string name = kivmsg::warningKindName(kind);
    if (name != "unknown" && raised.count(kind) == 0) {
      unraised += " " + name;
    }
  }
  EXPECT_EQ("", unraised) << "no case raises these kinds";
}

}  // namespace
}  // namespace kivreader
