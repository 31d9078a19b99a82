// The reader's view: each party's SMTP address by every step of its rule,
// who a message is from, its date, and what an attachment is called, each
// from small fixtures of the habits real writers have.

#include "kivmsg/reader_view.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "message/tags.h"
#include "tests/message/msg_builder.h"

namespace kivmsg {
namespace {

using kivtest::attachment;
using kivtest::embedded;
using kivtest::le;
using kivtest::loadBuilt;
using kivtest::MsgBuilder;
using kivtest::recipient;

// A party's stored properties; null where the file stores none.
struct Party {
  // Fixtures fill Party by position, so this order matters: name, type, address, SMTP address. A
  // shorter list leaves the rest null, so {"Ann", "EX", "/O=X"} stores no SMTP address, and {}
  // stores nothing.
  const char* name = nullptr;
  const char* type = nullptr;
  // An address in the party's own type: an Internet address for SMTP, a path such as /O=X/CN=ANN
  // for EX.
  const char* address = nullptr;
  const char* smtp = nullptr;  // 5D01, 5D02 or 39FE
};

// The property ids under which one role stores the four values of a Party, in the same order. One
// fixture can so be written as the sender, the party sent for or a recipient by changing only the
// ids.
struct PartyIds {
  std::uint16_t name, type, address, smtp;
};
constexpr PartyIds kSenderIds{kIdSenderName, kIdSenderAddressType,
                              kIdSenderEmailAddress, kIdSenderSmtpAddress};
constexpr PartyIds kRepresentingIds{
    kIdSentRepresentingName, kIdSentRepresentingAddressType,
    kIdSentRepresentingEmailAddress, kIdSentRepresentingSmtpAddress};
constexpr PartyIds kRecipientIds{kIdDisplayName, kIdAddressType,
                                 kIdEmailAddress, kIdSmtpAddress};

// Stores a party under one role's ids in the given storage; "" is the message's own top level.
// Null values are skipped, so a test can tell a property that is absent from one that is stored
// empty.
void addParty(MsgBuilder& b, const std::string& storage, const PartyIds& ids,
              const Party& p) {
  const std::pair<std::uint16_t, const char*> values[] = {
      {ids.name, p.name},
      {ids.type, p.type},
      {ids.address, p.address},
      {ids.smtp, p.smtp}};
  for (const auto& [id, text] : values) {
    // Only null is left out. The address "" in "SMTP, but no address" is still written, which is
    // the state that case needs.
    if (text != nullptr) {
      b.text(storage, id, text);
    }
  }
}

// The type is written even when the party is empty. The number picks the recipient's storage, so
// each recipient of one message needs its own.
void addRecipient(MsgBuilder& b, std::uint32_t number, RecipientType type,
                  const Party& p) {
  b.inlineValue(recipient(number), kIdRecipientType, kTypeInteger32,
                le(static_cast<std::uint32_t>(type), 4));
  addParty(b, recipient(number), kRecipientIds, p);
}

// Steps 1 to 3: what a party's own properties give, the same for the
// sender, the party sent for and a recipient.
TEST(SmtpAddress, TakesWhatThePartysOwnPropertiesGive) {
  // No transport headers are stored here, so an address can come only from the party's own
  // properties, and an expected "" means those steps found none.
  struct Case {
    const char* what;
    Party party;
    const char* expected;
  };
  const Case cases[] = {
      {"an SMTP address itself",
       {"Ann", "SMTP", "a@x.org", "s@x.org"},
       "a@x.org"},
      {"the type in any case", {"Ann", "smtp", "a@x.org", nullptr}, "a@x.org"},
      {"SMTP, but no address: the stored one",
       {"Ann", "SMTP", "", "s@x.org"},
       "s@x.org"},
      {"stored beside an Exchange path",
       {"Ann", "EX", "/O=X/CN=ANN", "s@x.org"},
       "s@x.org"},
      {"an Exchange address that is an Internet one",
       {"pstreadertests@outlook.com", "EX", "pstreadertests@outlook.com",
        nullptr},
       "pstreadertests@outlook.com"},
      {"no type",
       {"C\xC3\xA9"
        "dric",
        nullptr, "cedric@jotlmsg.com", nullptr},
       "cedric@jotlmsg.com"},
      {"type UNKNOWN",
       {"to@test.com", "UNKNOWN", "to@test.com", nullptr},
       "to@test.com"},
      {"an X.500 path is none",
       {"Kevin Roast", "EX",
        "/O=HOSTEDSERVICE2/OU=FIRST ADMINISTRATIVE GROUP/CN=RECIPIENTS/"
        "CN=KEVIN.ROAST@BEN",
        nullptr},
       ""},
      {"a word is none", {"Unknown", "UNKNOWN", "Unknown", nullptr}, ""},
      {"a name alone", {"New Outlook User", nullptr, nullptr, nullptr}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    // The same party goes into all three roles, so one expected value checks that they share one
    // rule.
    addParty(b, "", kSenderIds, c.party);
    addParty(b, "", kRepresentingIds, c.party);
    addRecipient(b, 0, RecipientType::To, c.party);
    // The loaded result stays in a local for the whole iteration, because m is a reference taken
    // through it.
    const auto l = loadBuilt(b);
    const Message& m = l.message();
    EXPECT_EQ(c.expected, m.sender.smtpAddress);
    EXPECT_EQ(c.expected, m.sentRepresenting.smtpAddress);
    // Asserted, not just expected, because the next line indexes the first recipient.
    ASSERT_EQ(1u, m.recipients.size());
    EXPECT_EQ(c.expected, m.recipients[0].address.smtpAddress);
  }
}

// Step 4: parties with no SMTP address of their own, and the transport
// headers' fields.
TEST(SmtpAddress, TakesTheAddressTheHeadersGiveThePartyWithout) {
  // With an Exchange path and no stored SMTP address, this party can get an address only from the
  // headers.
  const Party exchange{"Oberzalek Martin", "EX", "/O=SALOMON/CN=MOBERZA"};
  // The type decides which header field is searched for the party: To, Cc or Bcc.
  struct Recip {
    RecipientType type;
    Party party;
  };
  struct Case {
    const char* what;
    const char* headers;
    Party sender;
    Party representing;
    std::vector<Recip> recipients;
    // In this table "" means that no address may be found, which differs from null in a Party.
    const char* senderSmtp;
    const char* representingSmtp;
    // One entry for each recipient, in the order they are stored, with "" for one that stays
    // without an address.
    std::vector<std::string> recipientSmtp;
  };
  const Case cases[] = {
      {"the one To mailbox for the one To recipient, no name given",
       "Microsoft Mail Internet Headers Version 2.0\r\n"
       "From: \"UCI KINOWELT\" <newsletter@uci-kinowelt.info>\r\n"
       "To: martin.oberzalek@salomon.at\r\n",
       {},
       {},
       {{RecipientType::To, exchange}},
       "newsletter@uci-kinowelt.info",
       "newsletter@uci-kinowelt.info",
       {"martin.oberzalek@salomon.at"}},
      {"by display name, in any case, quotes and spaces aside",
       "To: x@y.org, \"oberzalek  MARTIN\" <m@salomon.at>\r\n",
       {},
       {},
       {{RecipientType::To, {"'Oberzalek Martin'", "EX", "/O=S/CN=M"}}},
       "",
       "",
       {"m@salomon.at"}},
      {"by an address that is the display name",
       "Cc: a@x.org,\r\n b@x.org\r\n",
       {},
       {},
       {{RecipientType::Cc, {"b@x.org"}}, {RecipientType::Cc, {"a@x.org"}}},
       "",
       "",
       {"b@x.org", "a@x.org"}},
      {"each type from its own field",
       "To: t@x.org\r\nCc: c@x.org\r\nBcc: b@x.org\r\n",
       {},
       {},
       {{RecipientType::Bcc, {"B"}},
        {RecipientType::Cc, {"C"}},
        {RecipientType::To, {"T"}}},
       "",
       "",
       {"b@x.org", "c@x.org", "t@x.org"}},
      {"by place where the known addresses line up",
       "To: Ann <a@x.org>, b@x.org, Cy <c@x.org>\r\n",
       {},
       {},
       {{RecipientType::To, {"Ann", "SMTP", "a@x.org"}},
        {RecipientType::To, {"Bob", "EX", "/O=X/CN=BOB"}},
        {RecipientType::To, {"Cy", "EX", "/O=X/CN=CY"}}},
       "",
       "",
       {"a@x.org", "b@x.org", "c@x.org"}},
      {"not by place where a known address disagrees",
       "To: b@x.org, a@x.org\r\n",
       {},
       {},
       {{RecipientType::To, {"Ann", "SMTP", "a@x.org"}},
        {RecipientType::To, {"Bob", "EX", "/O=X/CN=BOB"}}},
       "",
       "",
       {"a@x.org", ""}},
      {"not by place where the counts differ",
       "To: a@x.org, b@x.org\r\n",
       {},
       {},
       {{RecipientType::To, {"Bob", "EX", "/O=X/CN=BOB"}}},
       "",
       "",
       {""}},
      {"not by a name two addresses share",
       "To: Bob <b1@x.org>, Bob <b2@x.org>, c@x.org\r\n",
       {},
       {},
       {{RecipientType::To, {"Bob", "EX", "/O=X/CN=BOB"}}},
       "",
       "",
       {""}},
      {"never over a party's own",
       "To: Ann <other@x.org>\r\n",
       {},
       {},
       {{RecipientType::To, {"Ann", "EX", "/O=X/CN=ANN", "a@x.org"}}},
       "",
       "",
       {"a@x.org"}},
      {"a mailbox with no address gives none",
       "To: \"Sven Sielenkemper\"\r\n",
       {},
       {},
       {{RecipientType::To, {"Sven Sielenkemper", "EX", "/O=X/CN=SVEN"}}},
       "",
       "",
       {""}},
      {"the sender from Sender, the party sent for from From",
       "From: Boss <boss@x.org>\r\nSender: Aide <aide@x.org>\r\n",
       {"Aide", "EX", "/O=X/CN=AIDE"},
       {"Boss", "EX", "/O=X/CN=BOSS"},
       {},
       "aide@x.org",
       "boss@x.org",
       {}},
      {"a folded From, no party stored at all",
       "from: Someone\r\n\t<f@x.org>\r\n",
       {},
       {},
       {},
       "f@x.org",
       "f@x.org",
       {}},
      {"no such field",
       "X-From: h@x.org\r\n",
       {"Ann", "EX", "/O=X"},
       {},
       {},
       "",
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    b.text("", kIdTransportMessageHeaders, c.headers);
    addParty(b, "", kSenderIds, c.sender);
    addParty(b, "", kRepresentingIds, c.representing);
    // Numbers follow the list, so the recipients are expected back in the order of recipientSmtp.
    std::uint32_t number = 0;
    for (const Recip& r : c.recipients) {
      addRecipient(b, number++, r.type, r.party);
    }
    const auto l = loadBuilt(b);
    const Message& m = l.message();
    EXPECT_EQ(c.senderSmtp, m.sender.smtpAddress);
    EXPECT_EQ(c.representingSmtp, m.sentRepresenting.smtpAddress);
    // Gathered first and compared as a whole, so a missing or extra recipient fails the case too,
    // without an index out of range.
    std::vector<std::string> got;
    for (const Recipient& r : m.recipients) {
      got.push_back(r.address.smtpAddress);
    }
    EXPECT_EQ(c.recipientSmtp, got);
  }
}

// Outer and inner message each have one To recipient and a To field with one mailbox. If either
// were matched against the other's headers, the two addresses would be swapped or repeated.
TEST(SmtpAddress, TakesAnEmbeddedMessagesFromItsOwnHeaders) {
  MsgBuilder b;
  const std::string at = attachment(0);
  // The path of the embedded message's storage inside the attachment. Prefixed to a property's
  // storage, it makes that property the inner message's own.
  const std::string inner = embedded(at);
  b.text("", kIdTransportMessageHeaders, "To: outer@x.org\r\n");
  addRecipient(b, 0, RecipientType::To, {"Outer", "EX", "/O=X/CN=OUTER"});
  // Attach method 5 marks the attachment as an embedded message; the attachment name test uses 1
  // for the plain ones.
  b.inlineValue(at, kIdAttachMethod, kTypeInteger32, le(5, 4));
  b.storage(inner);
  b.text(inner, kIdTransportMessageHeaders, "To: inner@x.org\r\n");
  // Written by hand because addRecipient reaches only top-level recipients. The value 1 is the To
  // type.
  b.inlineValue(inner + recipient(0), kIdRecipientType, kTypeInteger32,
                le(1, 4));
  addParty(b, inner + recipient(0), kRecipientIds,
           {"Inner", "EX", "/O=X/CN=INNER"});
  const auto l = loadBuilt(b);
  const Message& m = l.message();
  ASSERT_EQ(1u, m.attachments.size());
  // Must hold before the inner message is dereferenced below.
  ASSERT_TRUE(m.attachments[0].message);
  // at() throws on an empty list, so a lost recipient fails the test instead of reading out of
  // bounds.
  EXPECT_EQ("outer@x.org", m.recipients.at(0).address.smtpAddress);
  EXPECT_EQ("inner@x.org",
            m.attachments[0].message->recipients.at(0).address.smtpAddress);
}

TEST(ReaderView, NamesWhoTheMessageIsFromAndForWhom) {
  struct Case {
    const char* what;
    Party sender;
    Party representing;
    const char* fromName;  // null: the sender, "" : none
    const char* fromSmtp;
    const char* onBehalf;  // null: none
  };
  const Case cases[] = {
      {"one party stored twice",
       {"Ann", "SMTP", "a@x.org"},
       {"Ann", "SMTP", "a@x.org"},
       "Ann",
       "a@x.org",
       nullptr},
      {"only the party sent for (unsent)",
       {},
       {"Test User"},
       "Test User",
       "",
       nullptr},
      {"only the sender",
       {"Ann", "SMTP", "a@x.org"},
       {},
       "Ann",
       "a@x.org",
       nullptr},
      {"a delegate",
       {"Aide", "SMTP", "aide@x.org"},
       {"Boss", "SMTP", "boss@x.org"},
       "Aide",
       "aide@x.org",
       "Boss"},
      {"one party, spelt two ways",
       {"ann", "EX", "/O=X/CN=ANN"},
       {"Ann", "SMTP", "a@x.org"},
       "Ann",
       "a@x.org",
       nullptr},
      {"one party, addressed alike",
       {"Ann", "EX", "/O=X/CN=ANN"},
       {"Ann Lee", "EX", "/o=x/cn=ann"},
       "Ann",
       "",
       nullptr},
      {"nobody", {}, {}, "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    // In the "nobody" case this is the only property the test stores.
    b.text("", kIdSubject, "s");
    addParty(b, "", kSenderIds, c.sender);
    addParty(b, "", kRepresentingIds, c.representing);
    const auto l = loadBuilt(b);
    const Message& m = l.message();
    EXPECT_EQ(c.fromName, fromParty(m).name);
    EXPECT_EQ(c.fromSmtp, fromParty(m).smtpAddress);
    const Address* behalf = onBehalfParty(m);
    // Compares only whether both are null. The names are compared afterwards when both exist, so a
    // mismatch is reported without dereferencing null.
    EXPECT_EQ(c.onBehalf == nullptr, behalf == nullptr);
    if (behalf != nullptr && c.onBehalf != nullptr) {
      EXPECT_EQ(c.onBehalf, behalf->name);
    }
  }
}

TEST(ReaderView, ShowsANameForEveryPartyThatHasOne) {
  // Address is filled in another order than Party: here the address comes second and the type
  // third.
  EXPECT_EQ("Ann", partyName({"Ann", "/O=X", "EX", ""}));
  // With an SMTP address at hand, a party without a name gives an empty name; the raw Exchange
  // address is used only when there is nothing better, as on the next line.
  EXPECT_EQ("", partyName({"", "/O=X", "EX", "a@x.org"}));
  EXPECT_EQ("/O=X", partyName({"", "/O=X", "EX", ""}));
  // A name of blanks counts as no name, and in hasParty below it doesn't make a party either.
  EXPECT_EQ("/O=X", partyName({"  ", "/O=X", "EX", ""}));
  EXPECT_FALSE(hasParty({" ", "", "", ""}));
  EXPECT_TRUE(hasParty({"", "", "", "a@x.org"}));
}

TEST(ReaderView, DatesTheMessageByTheFirstTimeItHas) {
  // Ticks are 100 nanoseconds counted from 1601, so this is 14 December 2012, 23:06:40 UTC.
  const std::int64_t sent = 130000000000000000;
  struct Case {
    const char* what;
    std::vector<std::uint16_t> times;  // each stored as `sent` + its index
    const char* headers;
    std::optional<std::int64_t> expected;
    const char* source;
  };
  // The Date field's 07:45:10 +0200 is 05:45:10 UTC, 1306993510 seconds after 1970. Times
  // 10,000,000 gives ticks, and the added constant is the span from 1601 to 1970.
  const std::int64_t dateTicks = 1306993510LL * 10000000 + 116444736000000000;
  // The creation time is listed first, so an expected sent + 1 proves that the second time was
  // preferred to it. The "created" case also has a Date of 2004, which must lose to a stored time.
  // In the headers case the unreadable Date is passed over for the next one.
  const Case cases[] = {
      {"sent",
       {kIdCreationTime, kIdClientSubmitTime},
       nullptr,
       sent + 1,
       "sent"},
      {"else received",
       {kIdCreationTime, kIdMessageDeliveryTime},
       nullptr,
       sent + 1,
       "received"},
      {"else created",
       {kIdCreationTime},
       "Date: Thu, 1 Jan 2004 0:0 GMT\r\n",
       sent,
       "created"},
      {"else the headers' Date",
       {},
       "Subject: s\r\nDate: nonsense\r\nDate: Thu, 02 Jun 2011 07:45:10 "
       "+0200\r\n",
       dateTicks,
       "headers"},
      {"else none", {}, "Subject: s\r\n", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      // Adding the index makes each stored time distinct, so the result shows which property it
      // came from.
      b.inlineValue("", c.times[i], kTypeTime,
                    le(static_cast<std::uint64_t>(sent + std::int64_t(i)), 8));
    }
    if (c.headers != nullptr) {
      b.text("", kIdTransportMessageHeaders, c.headers);
    }
    const auto l = loadBuilt(b);
    const std::optional<MessageDate> got = datedBy(l.message());
    // Stops before the dereferences below if only one side has a date. When neither has, the block
    // is skipped, and with it the null source.
    ASSERT_EQ(c.expected.has_value(), got.has_value());
    EXPECT_EQ(c.expected.has_value(), messageDate(l.message()).has_value());
    if (got) {
      EXPECT_EQ(*c.expected, got->time.ticks);
      EXPECT_EQ(*c.expected, messageDate(l.message())->ticks);
      // Compares the text; EXPECT_EQ on two C strings would compare pointers.
      EXPECT_STREQ(c.source, dateSourceName(got->source));
    }
  }
}

TEST(ReaderView, TellsAPlaceholderNameFromAName) {
  struct Case {
    const char* name;
    bool placeholder;
  };
  // Question marks alone are a placeholder, also with blanks between them or an extension after
  // them, but one other character makes a name: "a?.txt", "Why?". The stock words match whole and
  // in any case, so "Untitled Attachment 2" is a name. An empty name is a placeholder, yet a bare
  // ".msg" is not. Text outside ASCII counts as a name.
  const Case cases[] = {
      {"", true},
      {"  \t", true},
      {"???", true},
      {"? ??", true},
      {"???.msg", true},
      {"Untitled Attachment", true},
      {"untitled attachment", true},
      {"Untitled", true},
      {"noname", true},
      {"noname.eml", true},
      {"Unnamed", true},
      {"Report.pdf", false},
      {"Why?", false},
      {"?.", true},
      {"a?.txt", false},
      {".msg", false},
      {"Untitled Attachment 2", false},
      {"\xE0\xA4\x85\xE0\xA4\x87\xE0\xA4\x89", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.placeholder, isPlaceholderName(c.name));
  }
}

TEST(ReaderView, NamesAnAttachmentByTheFirstNameThatTellsSomething) {
  struct Case {
    const char* what;
    const char* longName;  // null: none stored
    const char* shortName;
    const char* display;
    // Also decides the attach method: any subject makes the attachment an embedded message.
    const char* subject;  // null: no embedded message
    const char* expected;
  };
  const Case cases[] = {
      {"the long name", "Report.pdf", "REPORT~1.PDF", "Shown", nullptr,
       "Report.pdf"},
      {"else the short one", nullptr, "REPORT~1.PDF", "Shown", nullptr,
       "REPORT~1.PDF"},
      {"else the display name", nullptr, nullptr, "Shown.txt", nullptr,
       "Shown.txt"},
      {"a placeholder gives way to the display name", "???", "???",
       "Weekly report", "s", "Weekly report"},
      {"Outlook's stand-in too", "Untitled Attachment", "Untitled Attachment",
       "Test mail attachment", "Test mail attachment", "Test mail attachment"},
      {"else an embedded message's subject", "Untitled Attachment", nullptr, "",
       "Inner mail", "Inner mail"},
      {"else the placeholder, as more than nothing", "???", nullptr, "",
       nullptr, "???"},
      {"else nothing", nullptr, nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    const std::string at = attachment(0);
    const std::pair<std::uint16_t, const char*> names[] = {
        {kIdAttachLongFilename, c.longName},
        {kIdAttachFilename, c.shortName},
        {kIdDisplayName, c.display}};
    for (const auto& [id, text] : names) {
      // Skips only null, so the display name "" is stored and must be passed over like a missing
      // one.
      if (text != nullptr) {
        b.text(at, id, text);
      }
    }
    // Stored for every case, so the attachment exists even in "else nothing", where no name is
    // written.
    b.inlineValue(at, kIdAttachMethod, kTypeInteger32,
                  le(c.subject != nullptr ? 5 : 1, 4));
    if (c.subject != nullptr) {
      // The subject goes into the embedded message's storage, not the attachment's, since it
      // belongs to the inner message.
      b.text(embedded(at), kIdSubject, c.subject);
    }
    const auto l = loadBuilt(b);
    // Guards the index on the next line.
    ASSERT_EQ(1u, l.message().attachments.size());
    EXPECT_EQ(c.expected, readingName(l.message().attachments[0]));
  }
}

}  // namespace
}  // namespace kivmsg
