// The model on damaged files, one class of damage at a time: sizes and
// counts that lie, named-map entries that point past the map, entries
// without streams and streams without entries, embedded messages nested
// past the limit or sharing a storage; then every damage case of the
// robustness suite and a sound file cut at every length. A damaged file
// always loads; the damage is a warning; what is readable stays readable.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kivmsg/message.h"
#include "message/limits.h"
#include "message/tags.h"
#include "testing/damage_cases.h"
#include "testing/example_message.h"
#include "testing/temp_file.h"
#include "tests/message/msg_builder.h"
#include "tests/message/warning_checks.h"

namespace kivmsg {
namespace {

using kivtest::attachment;
using kivtest::Bytes;
using kivtest::le;
using kivtest::MsgBuilder;
using kivtest::says;

LoadResult loadImage(const Bytes& image) {
  return kivtest::loadImage(image).result;
}

// Whether one of `warnings` says `text` with a kind of the compound file's
// (or a bound's, which a walk of it meets): a container's note keeps the
// kind of what it met as the model takes it over.
bool notedByTheFile(const std::vector<Warning>& warnings,
                    const std::string& text) {
  return std::any_of(warnings.begin(), warnings.end(), [&](const Warning& w) {
    switch (w.kind) {
      case WarningKind::BytesPastEnd:
      case WarningKind::ShortRead:
      case WarningKind::ChainLoop:
      case WarningKind::ChainBroken:
      case WarningKind::ClaimBeyondFile:
      case WarningKind::DirectoryCut:
      case WarningKind::DirectoryLinks:
      case WarningKind::LimitReached:
      case WarningKind::WarningsLeftOut:
        return w.text.find(text) != std::string::npos;
      default:
        return false;
    }
  });
}

// Bytes the model keeps of a message, embedded ones included: a bound on
// what it allocated for values.
std::uint64_t keptBytes(const PropertyList& list) {
  std::uint64_t n = 0;
  for (const Property& p : list.items) {
    n += p.text.size() + p.bytes.size() + 16;
    for (const Property& v : p.values) {
      n += v.text.size() + v.bytes.size() + 16;
    }
  }
  return n;
}
std::uint64_t keptBytes(const Message& m) {
  std::uint64_t n = keptBytes(m.properties);
  for (const Recipient& r : m.recipients) {
    n += keptBytes(r.properties);
  }
  for (const Attachment& a : m.attachments) {
    n += keptBytes(a.properties);
    if (a.message) {
      n += keptBytes(*a.message);
    }
  }
  return n;
}

// A small mail every damage case starts from.
MsgBuilder sample() {
  MsgBuilder b;
  b.text("", kIdSubject, "subject")
      .text("", kIdBody, "body")
      .text(kivtest::recipient(0), kIdDisplayName, "r0")
      .text(attachment(0), kIdAttachLongFilename, "a0.txt")
      .streamValue(attachment(0), kIdAttachData, kTypeBinary, {1, 2, 3});
  return b;
}

TEST(ModelDamage, LyingSizesAndCountsCostAWarningAndNothingElse) {
  struct Case {
    const char* what;
    void (*damage)(MsgBuilder&);
    const char* warning;  // null: none expected
    WarningKind kind;
  };
  const Case cases[] = {
      {"a String entry claims 4 GiB",
       [](MsgBuilder& b) {
         b.stream("", kivtest::prop("0070", "001F"), kivtest::utf16le("t"));
         b.entry("", std::uint32_t(kIdConversationTopic) << 16 | kTypeString,
                 0xFFFFFFFF);
       },
       "the entry claims 4294967295 bytes", WarningKind::SizeMismatch},
      {"the header claims 4 billion recipients and attachments",
       [](MsgBuilder& b) {
         b.header("", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
       },
       nullptr,
       {}},
      {"a length stream counts values that have no stream",
       [](MsgBuilder& b) {
         b.multiValue("", 0x6900, kTypeMultiple | kTypeString,
                      {kivtest::utf16le("only")});
         b.stream("", kivtest::prop("6900", "101F"), le(0x10, 12));
       },
       "2 of 3 values have no stream", WarningKind::MissingStream},
      {"a fixed multi-valued stream ends inside a value",
       [](MsgBuilder& b) {
         b.streamValue("", 0x6901, kTypeMultiple | kTypeInteger32,
                       {1, 0, 0, 0, 2, 0, 0});
       },
       "ends inside a value", WarningKind::MalformedValue},
      {"the property stream ends inside an entry",
       [](MsgBuilder& b) {
         b.propertyStream(attachment(0), Bytes(8 + 16 + 5, 0x41));
       },
       "ends inside an entry", WarningKind::PropertyStreamCut},
      {"the property stream is shorter than its header",
       [](MsgBuilder& b) {
         b.propertyStream(kivtest::recipient(0), {0, 0});
       },
       "shorter than its 8-byte header", WarningKind::PropertyStreamCut},
      {"a GUID value of 3 bytes",
       [](MsgBuilder& b) {
         b.streamValue("", 0x6902, kTypeGuid, {1, 2, 3});
       },
       "not a GUID's 16", WarningKind::MalformedValue},
      {"an entry names two values for one tag",
       [](MsgBuilder& b) {
         b.inlineValue("", 0x6903, kTypeInteger32, le(1, 4));
         b.inlineValue("", 0x6903, kTypeInteger32, le(2, 4));
       },
       "two entries for property 69030003", WarningKind::Duplicate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b = sample();
    c.damage(b);
    const Bytes image = b.build();
    const LoadResult r = loadImage(image);
    ASSERT_TRUE(r.ok());
    const Message& m = *r.message;
    std::vector<Warning> all = m.warnings;
    for (const Recipient& x : m.recipients) {
      all.insert(all.end(), x.warnings.begin(), x.warnings.end());
    }
    for (const Attachment& x : m.attachments) {
      all.insert(all.end(), x.warnings.begin(), x.warnings.end());
    }
    if (c.warning == nullptr) {
      EXPECT_TRUE(all.empty());
    } else {
      EXPECT_TRUE(says(all, c.kind, c.warning))
          << ::testing::PrintToString(all);
    }
    // The rest stays readable.
    EXPECT_EQ("subject", m.subject);
    EXPECT_EQ("body", m.textBody);
    ASSERT_EQ(1u, m.recipients.size());
    ASSERT_EQ(1u, m.attachments.size());
    EXPECT_LE(keptBytes(m), 3 * image.size());
  }
}

// Of two entries, or two streams, that one property is given, the first in
// the file is read, the second reported, and the property listed once.
TEST(ModelDamage, OfTwoForOnePropertyTheFirstIsRead) {
  struct Case {
    const char* what;
    void (*make)(MsgBuilder&);
    std::uint16_t id;
    std::uint16_t type;
    const char* warning;
  };
  const Case cases[] = {
      {"two entries",
       [](MsgBuilder& b) {
         b.inlineValue("", kIdImportance, kTypeInteger32, le(1, 4))
             .inlineValue("", kIdImportance, kTypeInteger32, le(2, 4));
       },
       kIdImportance, kTypeInteger32, "two entries for property 00170003"},
      // Hex digits in either case name the same tag.
      {"an entry and two streams",
       [](MsgBuilder& b) {
         b.text("", kIdSubject, "first")
             .stream("", "__substg1.0_0037001f", kivtest::utf16le("second"));
       },
       kIdSubject, kTypeString, "two streams for property 0037001F"},
      {"two streams and no entry",
       [](MsgBuilder& b) {
         b.stream("", kivtest::prop("0070", "001F"), kivtest::utf16le("first"))
             .stream("", "__substg1.0_0070001f", kivtest::utf16le("second"));
       },
       kIdConversationTopic, kTypeString, "two streams for property 0070001F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    b.cfb()
        .childOrder(kivtest::ChildOrder::Insertion)
        .treeShape(kivtest::TreeShape::RightChain);
    c.make(b);
    const LoadResult r = loadImage(b.build());
    ASSERT_TRUE(r.ok());
    const PropertyList& list = r.message->properties;
    EXPECT_EQ(1, std::count_if(list.items.begin(), list.items.end(),
                               [&](const Property& p) {
                                 return p.id == c.id && p.type == c.type;
                               }));
    const Property* p = list.find(c.id, c.type);
    ASSERT_NE(nullptr, p);
    if (c.type == kTypeString) {
      EXPECT_EQ("first", p->text);
    } else {
      EXPECT_EQ(1, p->integer);
    }
    EXPECT_TRUE(says(r.message->warnings, WarningKind::Duplicate, c.warning))
        << ::testing::PrintToString(r.message->warnings);
  }
}

TEST(ModelDamage, NamedMapEntriesPastTheMapAreLeftOut) {
  const std::string custom = "12345678-9abc-def0-1122-334455667788";
  struct Case {
    const char* what;
    Bytes entry;  // 8 bytes appended to the entry stream
  };
  const Case cases[] = {
      {"a GUID index past the GUID stream",
       [] {
         Bytes e = le(1, 4);
         const Bytes info = le(std::uint32_t(2) << 16 | 9 << 1, 4);
         e.insert(e.end(), info.begin(), info.end());
         return e;
       }()},
      {"a string offset past the string stream",
       [] {
         Bytes e = le(0x1000, 4);
         const Bytes info = le(std::uint32_t(2) << 16 | 2 << 1 | 1, 4);
         e.insert(e.end(), info.begin(), info.end());
         return e;
       }()},
      {"a string length past the string stream",
       [] {
         Bytes e = le(0, 4);  // the record of "Keywords", made longer below
         const Bytes info = le(std::uint32_t(2) << 16 | 2 << 1 | 1, 4);
         e.insert(e.end(), info.begin(), info.end());
         return e;
       }()},
      {"a property index past the named range",
       [] {
         Bytes e = le(1, 4);
         const Bytes info = le(std::uint32_t(0x8000) << 16 | 1 << 1, 4);
         e.insert(e.end(), info.begin(), info.end());
         return e;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The map written by hand: Keywords (0x8000) and LID 5 of the custom
    // set (0x8001), then the damaged entry.
    MsgBuilder d = sample();
    d.multiValue("", 0x8000, kTypeMultiple | kTypeString,
                 {kivtest::utf16le("tag")});
    Bytes entries;
    for (const Bytes& part :
         {le(0, 4), le(0 << 16 | 2 << 1 | 1, 4), le(5, 4),
          le(std::uint32_t(1) << 16 | 3 << 1, 4), c.entry}) {
      entries.insert(entries.end(), part.begin(), part.end());
    }
    Bytes strings =
        le(std::string(c.what).find("length") != std::string::npos ? 0x7FFFFFF0
                                                                   : 16,
           4);
    const Bytes keywords = kivtest::utf16le("Keywords");
    strings.insert(strings.end(), keywords.begin(), keywords.end());
    d.cfb()
        .addStream("/__nameid_version1.0/__substg1.0_00020102",
                   kivtest::guidBytes(custom))
        .addStream("/__nameid_version1.0/__substg1.0_00030102", entries)
        .addStream("/__nameid_version1.0/__substg1.0_00040102", strings);
    const Bytes image = d.build();
    const LoadResult r = loadImage(image);
    ASSERT_TRUE(r.ok());
    const Message& m = *r.message;
    EXPECT_TRUE(says(m.warnings, WarningKind::NamedMapDamaged,
                     "point past the map's streams"))
        << ::testing::PrintToString(m.warnings);
    EXPECT_EQ("subject", m.subject);
    if (std::string(c.what).find("length") == std::string::npos) {
      EXPECT_EQ(std::vector<std::string>({"tag"}), m.categories);
    }
    Guid set;
    ASSERT_TRUE(parseGuid(custom, set));
    EXPECT_EQ(0x8001, m.names->idOf(set, 5));
  }
}

TEST(ModelDamage, EntriesWithoutStreamsAndStreamsWithoutEntries) {
  MsgBuilder b = sample();
  // An entry that claims 10 bytes of text with no stream behind it; a
  // multi-valued entry without its length stream; a stream no entry names.
  b.entry("", std::uint32_t(kIdInReplyToId) << 16 | kTypeString, 10);
  b.entry("", std::uint32_t(0x6904) << 16 | kTypeMultiple | kTypeInteger32, 8);
  b.stream("", kivtest::prop("1039", "001F"), kivtest::utf16le("<ref>"));
  b.stream("", kivtest::prop("6905", "101F") + "-00000000",
           kivtest::utf16le("stray"));
  // An embedded message's entry, as writers store it (no size: 0xFFFFFFFF)
  // with its storage and no stream; the same entry of an OLE object whose
  // storage is missing.
  const std::uint32_t objectTag =
      std::uint32_t(kIdAttachData) << 16 | kTypeObject;
  b.inlineValue(attachment(1), kIdAttachMethod, kTypeInteger32, le(5, 4))
      .entry(attachment(1), objectTag, 0xFFFFFFFF, 1)
      .text(kivtest::embedded(attachment(1)), kIdSubject, "inner");
  b.inlineValue(attachment(2), kIdAttachMethod, kTypeInteger32, le(6, 4))
      .entry(attachment(2), objectTag, 0xFFFFFFFF, 1);
  const LoadResult r = loadImage(b.build());
  const Message& m = *r.message;
  EXPECT_TRUE(says(m.warnings, WarningKind::MissingStream,
                   "property 1042001F has an entry but no"));
  EXPECT_TRUE(says(m.warnings, WarningKind::MissingStream,
                   "property 69041003 has an entry but no"));
  EXPECT_TRUE(says(m.warnings, WarningKind::StrayStream,
                   "1 value streams belong to no"));
  EXPECT_EQ("", m.inReplyTo);
  EXPECT_EQ("<ref>", m.references);
  EXPECT_NE(nullptr, m.properties.find(kIdInReplyToId, kTypeString));

  ASSERT_EQ(3u, m.attachments.size());
  for (const Attachment& a : m.attachments) {
    SCOPED_TRACE(a.number);
    const std::vector<Property>& items = a.properties.items;
    EXPECT_EQ(a.number == 0 ? 0 : 1,
              std::count_if(items.begin(), items.end(), [](const Property& p) {
                return p.type == kTypeObject;
              }));
  }
  EXPECT_TRUE(m.attachments[1].warnings.empty())
      << ::testing::PrintToString(m.attachments[1].warnings);
  ASSERT_NE(nullptr, m.attachments[1].message);
  EXPECT_EQ("inner", m.attachments[1].message->subject);
  EXPECT_EQ(std::vector<std::string>(
                {"property 3701000D has an entry but no stream"}),
            kivtest::texts(m.attachments[2].warnings));
  EXPECT_EQ(WarningKind::MissingStream, m.attachments[2].warnings[0].kind);
}

TEST(ModelDamage, EmbeddedMessagesNestedPastTheLimitAreNotLoaded) {
  MsgBuilder b;
  std::string path;
  for (std::uint32_t level = 0; level <= kMaxEmbeddedDepth + 1; ++level) {
    b.text(path, kIdSubject, "level " + std::to_string(level));
    path += attachment(0);
    b.inlineValue(path, kIdAttachMethod, kTypeInteger32, le(5, 4));
    path = kivtest::embedded(path);
  }
  const LoadResult r = loadImage(b.build());
  const Message* m = r.message.get();
  std::uint32_t depth = 0;
  while (m->attachments.size() == 1 && m->attachments[0].message) {
    m = m->attachments[0].message.get();
    ++depth;
    EXPECT_EQ("level " + std::to_string(depth), m->subject);
  }
  EXPECT_EQ(kMaxEmbeddedDepth, depth);
  ASSERT_EQ(1u, m->attachments.size());
  EXPECT_TRUE(says(m->attachments[0].warnings, WarningKind::LimitReached,
                   "levels deep: not loaded"));
  // Said on the top message too, once, where a reader looks first.
  const std::vector<Warning>& top = r.message->warnings;
  EXPECT_EQ(1, std::count_if(top.begin(), top.end(),
                             [](const Warning& w) {
                               return w.kind == WarningKind::LimitReached &&
                                      w.text.find(
                                          "embedded messages nest more than " +
                                          std::to_string(kMaxEmbeddedDepth)) !=
                                          std::string::npos;
                             }))
      << ::testing::PrintToString(top);
}

TEST(ModelDamage, StoragesReachedTwiceAreReadOnce) {
  struct Case {
    const char* what;
    // The storage whose child link is pointed elsewhere, and the storage
    // whose children it then claims.
    std::string storage;
    std::string childOf;
    // Instead of the child link: the left sibling link of the storage's
    // first child, so that its own child tree runs into the other's.
    bool intoSiblings = false;
  };
  const std::string first = kivtest::embedded(attachment(0));
  const std::string second = kivtest::embedded(attachment(1));
  const Case cases[] = {
      {"two attachments share one embedded message", second, first},
      {"an embedded message leads back to the top", second, "/"},
      {"an embedded message leads back to its attachment", first,
       attachment(0)},
      {"a child tree runs into another storage's", second, first, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    b.text("", kIdSubject, "top");
    for (std::uint32_t i = 0; i < 2; ++i) {
      b.inlineValue(attachment(i), kIdAttachMethod, kTypeInteger32, le(5, 4));
      b.text(kivtest::embedded(attachment(i)), kIdSubject,
             "inner " + std::to_string(i));
      b.text(kivtest::embedded(attachment(i)) + kivtest::recipient(0),
             kIdDisplayName, "r");
    }
    kivtest::CfbLayout layout;
    Bytes image = b.build(&layout);
    std::size_t at = layout.entryOffset(layout.entryIndex.at(c.storage)) +
                     kivrobust::kEntryChild;
    if (c.intoSiblings) {
      const std::uint32_t child = image[at] | image[at + 1] << 8 |
                                  image[at + 2] << 16 |
                                  std::uint32_t(image[at + 3]) << 24;
      at = layout.entryOffset(child) + kivrobust::kEntryLeft;
    }
    const std::size_t from =
        layout.entryOffset(layout.entryIndex.at(c.childOf)) +
        kivrobust::kEntryChild;
    std::copy_n(image.begin() + std::ptrdiff_t(from), 4,
                image.begin() + std::ptrdiff_t(at));
    const LoadResult r = loadImage(image);
    ASSERT_TRUE(r.ok());
    const Message& m = *r.message;
    EXPECT_EQ("top", m.subject);
    // Count how often each embedded subject was loaded: never twice.
    std::vector<std::string> subjects;
    std::vector<Warning> warnings = m.warnings;
    for (const Attachment& a : m.attachments) {
      warnings.insert(warnings.end(), a.warnings.begin(), a.warnings.end());
      if (a.message) {
        subjects.push_back(a.message->subject);
        warnings.insert(warnings.end(), a.message->warnings.begin(),
                        a.message->warnings.end());
      }
    }
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects.end(),
              std::adjacent_find(subjects.begin(), subjects.end()));
    EXPECT_TRUE(
        says(warnings, WarningKind::DirectoryLinks, "not read again") ||
        says(warnings, WarningKind::DirectoryLinks, "read once already"))
        << ::testing::PrintToString(warnings);
  }
}

// The bytes every attachment's data delivers, embedded messages' too, each
// read twice: the second read delivers what the first did.
std::uint64_t dataBytes(const Message& m) {
  std::uint64_t n = 0;
  for (const Attachment& a : m.attachments) {
    const Bytes first = a.data.bytes();
    EXPECT_EQ(first, a.data.bytes());
    n += first.size();
    if (a.message) {
      n += dataBytes(*a.message);
    }
  }
  return n;
}

TEST(ModelDamage, EveryRobustnessCaseLoadsWithinBounds) {
  for (const kivrobust::DamageCase& c : kivrobust::damageCases(1)) {
    SCOPED_TRACE(c.group + ": " + c.name);
    const LoadResult r = loadImage(c.image);
    EXPECT_EQ(c.result, int(r.result));
    if (r.ok()) {
      EXPECT_LE(keptBytes(*r.message), 3 * c.image.size() + 4096);
      EXPECT_LE(dataBytes(*r.message), c.image.size());
    } else {
      EXPECT_FALSE(r.error.empty());
    }
  }
}

// Attachments whose data share one chain deliver it no more than the file
// holds, all together: those read first get their bytes, the rest are cut
// where the budget ends and say so, however they are read.
TEST(ModelDamage, AttachmentsSharingOneChainDeliverAtMostTheFile) {
  const std::vector<kivrobust::DamageCase> cases = kivrobust::damageCases(1);
  const auto shared = std::find_if(
      cases.begin(), cases.end(), [](const kivrobust::DamageCase& c) {
        return c.name == "attachments' data share one chain";
      });
  ASSERT_NE(cases.end(), shared);
  const kivtest::LoadedImage l = kivtest::loadImage(shared->image);
  const std::vector<Attachment>& attachments = l.message().attachments;
  ASSERT_EQ(256u, attachments.size());
  const std::uint32_t chain = 64 * 1024;
  EXPECT_EQ(Bytes(chain, 'a'), attachments[0].data.bytes());
  EXPECT_TRUE(attachments[0].data.warnings().empty());
  std::uint64_t total = 0;
  std::size_t cut = 0;
  for (const Attachment& a : attachments) {
    SCOPED_TRACE(a.number);
    const std::uint32_t size = a.data.size();
    total += size;
    // Read in pieces past the cut, and copied: no more than size() either.
    unsigned char piece[4096];
    EXPECT_EQ(0u, a.data.read(size, piece, sizeof piece));
    kivtest::TempFile copy;
    const int fd = ::open(copy.path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, a.data.writeTo(fd));
    ::close(fd);
    EXPECT_EQ(size, std::filesystem::file_size(copy.path));
    if (size < chain) {
      ++cut;
      EXPECT_TRUE(says(a.data.warnings(), WarningKind::LimitReached,
                       "as many bytes as the file holds"))
          << ::testing::PrintToString(a.data.warnings());
    }
  }
  EXPECT_LE(total, shared->image.size());
  EXPECT_GT(cut, 200u);
}

// Reads every attachment's data, embedded messages' too, and gathers what
// those reads met.
void readAllData(const Message& m, std::vector<Warning>& warnings) {
  for (const Attachment& a : m.attachments) {
    a.data.bytes();
    const std::vector<Warning> met = a.data.warnings();
    warnings.insert(warnings.end(), met.begin(), met.end());
    if (a.message) {
      readAllData(*a.message, warnings);
    }
  }
}

// The container's notes reach the model: damage to the tables, chains and
// claims, which the model meets whatever it reads, is said on the top
// message or on the data whose reads met it, and never twice. (Damage to
// links and nesting lies where the walks go, not the model: the container's
// own test reads the whole tree.) Harmless header values give no warning.
TEST(ModelDamage, EveryRobustnessCaseSaysItsDamage) {
  for (const kivrobust::DamageCase& c : kivrobust::damageCases(1)) {
    SCOPED_TRACE(c.group + ": " + c.name);
    const LoadResult r = loadImage(c.image);
    if (!r.ok()) {
      continue;
    }
    const std::vector<std::string> top = kivtest::texts(r.message->warnings);
    std::vector<std::string> noted;
    std::copy_if(top.begin(), top.end(), std::back_inserter(noted),
                 [&](const std::string& w) {
                   return !c.note.empty() &&
                          w.find(c.note) != std::string::npos;
                 });
    std::sort(noted.begin(), noted.end());
    EXPECT_TRUE(std::adjacent_find(noted.begin(), noted.end()) == noted.end())
        << ::testing::PrintToString(noted);
    std::vector<Warning> all = r.message->warnings;
    readAllData(*r.message, all);
    if (c.group == "header") {
      EXPECT_TRUE(all.empty()) << ::testing::PrintToString(all);
    } else if (!c.note.empty() &&
               (c.group == "truncated" || c.group == "huge" ||
                c.group == "cycle" || c.group == "broken")) {
      EXPECT_TRUE(notedByTheFile(all, c.note)) << ::testing::PrintToString(all);
    }
  }
}

// Every list sorted as PropertyList::find needs it.
void expectSorted(const Message& m) {
  auto sorted = [](const PropertyList& list) {
    return std::is_sorted(
        list.items.begin(), list.items.end(),
        [](const Property& a, const Property& b) { return a.tag() < b.tag(); });
  };
  EXPECT_TRUE(sorted(m.properties));
  for (const Recipient& r : m.recipients) {
    EXPECT_TRUE(sorted(r.properties));
  }
  for (const Attachment& a : m.attachments) {
    EXPECT_TRUE(sorted(a.properties));
    if (a.message) {
      expectSorted(*a.message);
    }
  }
}

TEST(ModelDamage, EveryFuzzRegressionLoadsSorted) {
  std::size_t files = 0;
  for (const auto& e :
       std::filesystem::directory_iterator(KIVMSG_REGRESSIONS_DIR)) {
    SCOPED_TRACE(e.path().filename().string());
    std::ifstream in(e.path(), std::ios::binary);
    const Bytes image((std::istreambuf_iterator<char>(in)),
                      std::istreambuf_iterator<char>());
    const LoadResult r = loadImage(image);
    if (r.ok()) {
      expectSorted(*r.message);
      EXPECT_LE(keptBytes(*r.message), 3 * image.size() + 4096);
    }
    ++files;
  }
  EXPECT_GT(files, 0u);
}

TEST(ModelDamage, ASoundFileCutAtEveryLengthLoadsOrFailsToOpen) {
  const Bytes sound = kivtest::exampleMessage();
  for (std::size_t length = 0; length <= sound.size(); length += 7) {
    const Bytes cut(sound.begin(), sound.begin() + std::ptrdiff_t(length));
    const LoadResult r = loadImage(cut);
    if (r.ok()) {
      EXPECT_LE(keptBytes(*r.message), 3 * cut.size() + 4096);
    }
  }
}

}  // namespace
}  // namespace kivmsg
