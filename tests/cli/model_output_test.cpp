// What show, json, props and extract make of the message model, on
// messages built property by property: recipients by type and in storage
// order, attachment names, texts of each type, dates, item kinds, embedded
// messages, and the props layout.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kivmsg/warning.h"
#include "tests/cli/props_format.h"
#include "tests/cli/test_util.h"
#include "tests/message/msg_builder.h"

namespace kivcli {
namespace {

namespace fs = std::filesystem;
using clitest::runTool;
using clitest::wide;
using kivtest::attachment;
using kivtest::Bytes;
using kivtest::bytes;
using kivtest::embedded;
using kivtest::le;
using kivtest::MsgBuilder;
using kivtest::recipient;
using kivtest::TempFile;
using nlohmann::json;

constexpr std::uint16_t kString = 0x001F;
constexpr std::uint16_t kString8 = 0x001E;
constexpr std::uint16_t kInteger32 = 0x0003;
constexpr std::uint16_t kTime = 0x0040;
constexpr std::uint16_t kBinary = 0x0102;

const char kPsetidAppointment[] = "00062002-0000-0000-c000-000000000046";
const char kPsetidTask[] = "00062003-0000-0000-c000-000000000046";
const char kPsetidAddress[] = "00062004-0000-0000-c000-000000000046";
const char kPsPublicStrings[] = "00020329-0000-0000-c000-000000000046";

// 2024-01-15 09:30:00 and 10:30:00 UTC, in 100 ns ticks since 1601.
constexpr std::uint64_t kNineThirty = 133497846000000000ull;
constexpr std::uint64_t kTenThirty = 133497882000000000ull;
constexpr std::uint64_t kHour = 36000000000ull;

// A built message on disk, and a run of the tool on it.
struct Built {
  explicit Built(MsgBuilder& b) : file(b.build()) {}
  clitest::Run run(std::initializer_list<std::string> args) const {
    // Room for the path first: growing a vector made from a one-element
    // list trips GCC 12's -Warray-bounds at -O3, a false alarm that
    // -Werror turns into a failed Release build.
    std::vector<std::string> all;
    all.reserve(args.size() + 1);
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(file.path);
    return runTool(all);
  }
  json jsonOf() const {
    const clitest::Run r = run({"json"});
    EXPECT_EQ(0, r.status) << r.err;
    return json::parse(r.out);
  }
  TempFile file;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// The value of the header line `label` in show's output ("" when absent).
std::string headerLine(const std::string& show, const std::string& label) {
  std::istringstream in(show);
  for (std::string line; std::getline(in, line) && !line.empty();) {
    if (line.rfind(label, 0) == 0) {
      return line.substr(12);
    }
  }
  return "";
}

TEST(ModelOutput, ListsRecipientsByTheirTypeInStorageOrder) {
  struct Recipient {
    std::uint32_t number;
    std::uint32_t type;  // 0C15; 0: none stored
    const char* name;
    const char* address;
    const char* addressType;
    const char* smtp;  // 39FE; "": none stored
  };
  // Stored out of order: the listing follows the storage numbers.
  const Recipient recipients[] = {
      {5, 7, "Fay", "fay@example.com", "SMTP", ""},  // no such type
      {3, 3, "Dan", "dan@example.com", "SMTP", ""},
      {1, 2, "Cleo", "cleo@example.com", "SMTP", ""},
      {4, 0x10000001, "Eve", "eve@example.com", "SMTP", ""},  // flag bit
      {2, 1, "", "bare@example.com", "SMTP", ""},             // no name
      {0, 1, "Ann", "/o=Org/ou=Admin/cn=Recipients/cn=ann", "EX",
       "ann@example.com"},
  };
  MsgBuilder b;
  b.cfb().childOrder(kivtest::ChildOrder::Insertion);
  for (const Recipient& r : recipients) {
    const std::string at = recipient(r.number);
    b.inlineValue(at, 0x0C15, kInteger32, le(r.type, 4));
    if (*r.name != '\0') {
      b.text(at, 0x3001, r.name);
    }
    b.text(at, 0x3003, r.address).text(at, 0x3002, r.addressType);
    if (*r.smtp != '\0') {
      b.text(at, 0x39FE, r.smtp);
    }
  }
  const Built built(b);

  const std::string show = built.run({"show"}).out;
  EXPECT_EQ(
      "\"Ann\" <ann@example.com>, bare@example.com, \"Eve\" "
      "<eve@example.com>",
      headerLine(show, "To:"))
      << show;
  EXPECT_EQ("\"Cleo\" <cleo@example.com>", headerLine(show, "Cc:"));
  EXPECT_EQ("\"Dan\" <dan@example.com>", headerLine(show, "Bcc:"));

  const json j = built.jsonOf();
  const std::vector<std::string> names = {"Ann", "Cleo", "",
                                          "Dan", "Eve",  "Fay"};
  const json types = json::parse(R"(["to","cc","to","bcc","to",null])");
  ASSERT_EQ(6u, j["recipients"].size());
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(names[i], j["recipients"][i]["name"]) << i;
    EXPECT_EQ(types[i], j["recipients"][i]["type"]) << i;
  }
  ASSERT_EQ(3u, j["to"].size());
  EXPECT_EQ("/o=Org/ou=Admin/cn=Recipients/cn=ann", j["to"][0]["address"]);
  EXPECT_EQ("EX", j["to"][0]["addressType"]);
  EXPECT_EQ("ann@example.com", j["to"][0]["smtpAddress"]);
  EXPECT_EQ("bare@example.com", j["to"][1]["smtpAddress"]);
  EXPECT_EQ("Eve", j["to"][2]["name"]);
  EXPECT_EQ(json::parse(R"([{"name":"Cleo","address":"cleo@example.com",
                             "addressType":"SMTP",
                             "smtpAddress":"cleo@example.com"}])"),
            j["cc"]);
  EXPECT_EQ("Dan", j["bcc"].at(0)["name"]);
}

TEST(ModelOutput, ShowsTheSendersSmtpAddressOverItsExchangePath) {
  MsgBuilder b;
  b.text("", 0x0C1A, "Exchange User")
      .text("", 0x0C1E, "EX")
      .text("", 0x0C1F, "/o=Org/ou=Admin/cn=Recipients/cn=user")
      .text("", 0x5D01, "user@example.com");
  const Built built(b);
  EXPECT_EQ("\"Exchange User\" <user@example.com>",
            headerLine(built.run({"show"}).out, "From:"));
  const json from = built.jsonOf()["from"];
  EXPECT_EQ("/o=Org/ou=Admin/cn=Recipients/cn=user", from["address"]);
  EXPECT_EQ("user@example.com", from["smtpAddress"]);
}

// Who a message is from, the same in show, the page and the MIME: the
// sender, else the party it was sent for, a delegate's principal beside
// it; a party with no SMTP address by its name alone, never by an
// Exchange path or an empty address.
TEST(ModelOutput, SaysWhoTheMessageIsFromAlikeInEveryOutput) {
  struct Party {
    const char* name;
    const char* type;
    const char* address;
  };
  struct Case {
    const char* what;
    Party sender;        // 0C1A, 0C1E, 0C1F; null name: none stored
    Party representing;  // 0042, 0064, 0065
    const char* shownFrom;
    const char* shownBehalf;
    const char* pageFrom;  // shownFrom, as the page escapes it
    const char* emlFrom;
    const char* emlSender;
  };
  const Case cases[] = {
      {"only the party sent for, as unsent messages have",
       {nullptr, nullptr, nullptr},
       {"Test User", nullptr, nullptr},
       "\"Test User\"",
       "",
       "\"Test User\"",
       "Test User: ;",
       nullptr},
      {"a delegate",
       {"Aide", "SMTP", "aide@x.org"},
       {"Boss", "SMTP", "boss@x.org"},
       "\"Aide\" <aide@x.org>",
       "\"Boss\" <boss@x.org>",
       "\"Aide\" &lt;aide@x.org&gt;",
       "Boss <boss@x.org>",
       "Aide <aide@x.org>"},
      {"an Exchange path that is no Internet address",
       {"Kevin Roast", "EX", "/O=HOSTED/CN=RECIPIENTS/CN=KEVIN.ROAST@BEN"},
       {"Kevin Roast", "EX", "/O=HOSTED/CN=RECIPIENTS/CN=KEVIN.ROAST@BEN"},
       "\"Kevin Roast\"",
       "",
       "\"Kevin Roast\"",
       "Kevin Roast: ;",
       nullptr},
      {"an Exchange address that is an Internet one",
       {"p@outlook.com", "EX", "p@outlook.com"},
       {"p@outlook.com", "EX", "/o=First Organization/cn=00037FFE"},
       "\"p@outlook.com\" <p@outlook.com>",
       "",
       "\"p@outlook.com\" &lt;p@outlook.com&gt;",
       "\"p@outlook.com\" <p@outlook.com>",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    b.text("", 0x0037, "s").text("", 0x1000, "body");
    const std::pair<std::uint16_t, const char*> fields[] = {
        {0x0C1A, c.sender.name},       {0x0C1E, c.sender.type},
        {0x0C1F, c.sender.address},    {0x0042, c.representing.name},
        {0x0064, c.representing.type}, {0x0065, c.representing.address}};
    for (const auto& [id, text] : fields) {
      if (text != nullptr) {
        b.text("", id, text);
      }
    }
    const Built built(b);
    const std::string show = built.run({"show"}).out;
    EXPECT_EQ(c.shownFrom, headerLine(show, "From:")) << show;
    EXPECT_EQ(c.shownBehalf, headerLine(show, "On behalf:")) << show;
    const std::string page = built.run({"html"}).out;
    EXPECT_NE(std::string::npos, page.find(std::string("<th>From:</th><td>") +
                                           c.pageFrom + "</td>"))
        << page;
    const clitest::Run eml = built.run({"eml"});
    EXPECT_EQ(0, eml.status) << eml.err;
    EXPECT_NE(
        std::string::npos,
        ("\r\n" + eml.out).find(std::string("\r\nFrom: ") + c.emlFrom + "\r\n"))
        << eml.out;
    EXPECT_EQ(c.emlSender != nullptr,
              eml.out.find("\r\nSender: ") != std::string::npos)
        << eml.out;
    if (c.emlSender != nullptr) {
      EXPECT_NE(std::string::npos,
                eml.out.find(std::string("\r\nSender: ") + c.emlSender))
          << eml.out;
    }
    EXPECT_EQ(std::string::npos, eml.out.find("<>")) << eml.out;
  }
}

// A recipient known by name alone, whose address the transport headers
// hold: every output shows that address.
TEST(ModelOutput, ShowsARecipientsAddressFromTheHeaders) {
  MsgBuilder b;
  b.text("", 0x0037, "s")
      .text("", 0x007D,
            "Microsoft Mail Internet Headers Version 2.0\r\n"
            "From: \"News\" <news@x.org>\r\n"
            "To: martin.oberzalek@salomon.at\r\n");
  b.inlineValue(recipient(0), 0x0C15, kInteger32, le(1, 4))
      .text(recipient(0), 0x3001, "Oberzalek Martin")
      .text(recipient(0), 0x3002, "EX")
      .text(recipient(0), 0x3003, "/O=SALOMON/CN=MOBERZA");
  const Built built(b);
  EXPECT_EQ("\"Oberzalek Martin\" <martin.oberzalek@salomon.at>",
            headerLine(built.run({"show"}).out, "To:"));
  EXPECT_NE(std::string::npos,
            built.run({"html"}).out.find(
                "\"Oberzalek Martin\" &lt;martin.oberzalek@salomon.at&gt;"));
  EXPECT_EQ("martin.oberzalek@salomon.at",
            built.jsonOf()["to"][0]["smtpAddress"]);
  const std::string eml = built.run({"eml"}).out;
  EXPECT_NE(std::string::npos,
            eml.find("\r\nTo: martin.oberzalek@salomon.at\r\n"))
      << eml;
}

TEST(ModelOutput, NamesAttachmentsByLongNameThenShortThenDisplayName) {
  struct Case {
    const char* longName;  // 3707
    std::uint16_t longType;
    const char* shortName;  // 3704
    const char* display;    // 3001
    const char* shown;      // by show
    const char* fileName;   // json
    const char* written;    // extract
  };
  const Case cases[] = {
      {"Installatie handleiding.docx", kString, "Instal~1.doc", "Display",
       "Installatie handleiding.docx", "Installatie handleiding.docx",
       "Installatie handleiding.docx"},
      {"tinkerbell.jpg", kString8, "TINKER~1.JPG", "", "tinkerbell.jpg",
       "tinkerbell.jpg", "tinkerbell.jpg"},
      {"", kString, "SAMPLE~1.PDF", "Sample", "SAMPLE~1.PDF", "SAMPLE~1.PDF",
       "SAMPLE~1.PDF"},
      {"", kString, "", "Shown name.txt", "Shown name.txt", "",
       "Shown name.txt"},
      {"", kString, "", "", "(no name)", "", "attachment-5.pdf"},
  };
  MsgBuilder b;
  std::uint32_t number = 0;
  for (const Case& c : cases) {
    const std::string at = attachment(number++);
    b.inlineValue(at, 0x3705, kInteger32, le(1, 4));
    if (*c.longName != '\0') {
      b.streamValue(
          at, 0x3707, c.longType,
          c.longType == kString ? wide(c.longName) : bytes(c.longName));
    }
    if (*c.shortName != '\0') {
      b.text(at, 0x3704, c.shortName);
    }
    if (*c.display != '\0') {
      b.text(at, 0x3001, c.display);
    }
    b.text(at, 0x370E, "application/pdf");
    b.streamValue(at, 0x3701, kBinary, bytes("data " + std::to_string(number)));
  }
  const Built built(b);
  const std::string show = built.run({"show"}).out;
  const json j = built.jsonOf();
  clitest::TempDir out;
  const clitest::Run extract = built.run({"extract", "-o", out.path});
  EXPECT_EQ(0, extract.status) << extract.err;
  ASSERT_EQ(5u, j["attachments"].size());
  for (std::size_t i = 0; i < 5; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.shown);
    EXPECT_NE(std::string::npos,
              show.find("    " + std::to_string(i + 1) + "  " + c.shown))
        << show;
    EXPECT_EQ(c.fileName, j["attachments"][i]["fileName"]);
    EXPECT_EQ(c.shortName, j["attachments"][i]["shortName"]);
    EXPECT_EQ("data " + std::to_string(i + 1),
              slurp(fs::path(out.path) / c.written));
  }
}

TEST(ModelOutput, DecodesTextsByTheirTypeAndCodePage) {
  struct Case {
    const char* what;
    std::uint16_t type;
    Bytes stored;
    std::uint32_t codePage;  // 0: none recorded
    std::string expected;
  };
  const Case cases[] = {
      // Every width of UTF-8, at the edges between them.
      {"widths", kString,
       bytes(std::string("A\0\x7F\0\x80\0\xE9\0\xFF\x07\0\x08\xFF\xFF", 14)), 0,
       "A\x7F\xC2\x80\xC3\xA9\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {"pairs", kString,
       bytes(std::string("\x3D\xD8\x00\xDE\xFF\xDB\xFF\xDF", 8)), 0,
       "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"lone halves", kString,
       bytes(std::string("\x00\xD8x\0\x00\xDC\xFF\xD7\x00\xE0", 10)), 0,
       "\xEF\xBF\xBDx\xEF\xBF\xBD\xED\x9F\xBF\xEE\x80\x80"},
      {"zeros inside kept, at the end dropped", kString,
       bytes(std::string("a\0\0\0b\0\0\0\0\0", 10)), 0, std::string("a\0b", 3)},
      {"cut after a byte", kString, bytes(std::string("a\0b", 3)), 0,
       "a\xEF\xBF\xBD"},
      {"8-bit, no code page", kString8, bytes("caf\xE9 \x80"), 0,
       "caf\xC3\xA9 \xE2\x82\xAC"},
      {"8-bit in 1251", kString8, bytes("\xCF\xF0\xE8"), 1251,
       "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"8-bit in 932", kString8, bytes("\x93\xFA\x96\x7B"), 932,
       "\xE6\x97\xA5\xE6\x9C\xAC"},
      // 8-bit bytes that would pass for UTF-16: the type decides.
      {"8-bit, zeros inside", kString8, bytes(std::string("A\0B\0", 4)), 0,
       std::string("A\0B", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    b.streamValue("", 0x0037, c.type, c.stored);
    if (c.codePage != 0) {
      b.inlineValue("", 0x3FFD, kInteger32, le(c.codePage, 4));
    }
    const Built built(b);
    const json j = built.jsonOf();
    EXPECT_EQ(c.expected, j["subject"]);
    EXPECT_EQ(c.codePage != 0 ? c.codePage : 1252, j["codePage"]);
    EXPECT_EQ(c.codePage != 0 ? "message" : "default", j["codePageFrom"]);
    const json props = json::parse(built.run({"props", "--json"}).out);
    const json& first = props["message"]["properties"][0];
    EXPECT_EQ("0037", first["id"]);
    EXPECT_EQ(c.expected, first["value"]);
  }
}

TEST(ModelOutput, ReadsTheHtmlBodyOfEachStoredType) {
  const std::string html = "<p>caf\xC3\xA9 <b>bold</b></p>";
  struct Case {
    std::uint16_t type;
    Bytes stored;
    std::uint32_t codePage;
  };
  const Case cases[] = {
      {kString, wide(html), 0},
      {kString8, bytes("<p>caf\xE9 <b>bold</b></p>"), 0},
      {kBinary, bytes("<p>caf\xE9 <b>bold</b></p>"), 0},  // in 1252
      {kBinary, bytes(html), 65001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.codePage));
    MsgBuilder b;
    b.streamValue("", 0x1013, c.type, c.stored);
    if (c.codePage != 0) {
      b.inlineValue("", 0x3FDE, kInteger32, le(c.codePage, 4));
    }
    const Built built(b);
    const json j = built.jsonOf();
    EXPECT_EQ(html, j["htmlBody"]);
    EXPECT_EQ("stored", j["htmlBodySource"]);
    EXPECT_EQ(html, built.run({"body", "--html"}).out);
    // With no text body, show reads the HTML one.
    EXPECT_NE(std::string::npos,
              built.run({"show"}).out.find("\ncaf\xC3\xA9 bold\n"));
  }
}

TEST(ModelOutput, DatesTheMessageBySentThenReceivedThenCreated) {
  struct Case {
    bool sent, received, created;
    const char* date;
    const char* headers = nullptr;
  };
  const Case cases[] = {
      {true, true, true, "2024-01-15T09:30:00Z"},
      {false, true, true, "2024-01-15T10:30:00Z"},
      {false, false, true, "2024-01-15T11:30:00.1234567Z",
       "Date: Mon, 15 Jan 2024 10:30:00 +0100\r\n"},
      {false, false, false, "2024-01-15T09:30:00Z",
       "Date: Mon, 15 Jan 2024 10:30:00 +0100\r\n"},
      {false, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date != nullptr ? c.date : "none");
    MsgBuilder b;
    if (c.sent) {
      b.inlineValue("", 0x0039, kTime, le(kNineThirty, 8));
    }
    if (c.received) {
      b.inlineValue("", 0x0E06, kTime, le(kTenThirty, 8));
    }
    if (c.created) {
      b.inlineValue("", 0x3007, kTime, le(kTenThirty + kHour + 1234567, 8));
    }
    if (c.headers != nullptr) {
      b.text("", 0x007D, c.headers);
    }
    b.inlineValue("", 0x3008, kTime, le(kNineThirty - kHour, 8));
    const Built built(b);
    const json j = built.jsonOf();
    EXPECT_EQ(c.date != nullptr ? json(c.date) : json(), j["date"]);
    EXPECT_EQ(c.sent ? json("2024-01-15T09:30:00Z") : json(), j["sent"]);
    EXPECT_EQ(c.received ? json("2024-01-15T10:30:00Z") : json(),
              j["received"]);
    EXPECT_EQ("2024-01-15T08:30:00Z", j["modified"]);
    std::string shown;
    if (c.date != nullptr) {
      shown =
          std::string(c.date, 10) + " " + std::string(c.date + 11, 8) + " UTC";
    }
    EXPECT_EQ(shown, headerLine(built.run({"show"}).out, "Date:"));
  }
}

TEST(ModelOutput, ShowsTheFieldsOfEachItemKind) {
  struct Case {
    const char* messageClass;
    std::function<void(MsgBuilder&)> fill;
    std::vector<std::pair<std::string, std::string>> lines;  // show
    const char* key;                                         // json
    json expected;                                           // some of its keys
  };
  const Case cases[] = {
      {"IPM.Appointment",
       [](MsgBuilder& b) {
         b.namedLid(0x8000, kPsetidAppointment, 0x820D)
             .namedLid(0x8001, kPsetidAppointment, 0x820E)
             .namedLid(0x8002, kPsetidAppointment, 0x8208)
             .inlineValue("", 0x8000, kTime, le(kNineThirty, 8))
             .inlineValue("", 0x8001, kTime, le(kTenThirty, 8))
             .text("", 0x8002, "Room 1");
       },
       {{"When:", "2024-01-15 09:30:00 UTC to 2024-01-15 10:30:00 UTC"},
        {"Where:", "Room 1"}},
       "appointment",
       json::parse(R"({"start":"2024-01-15T09:30:00Z",
                       "end":"2024-01-15T10:30:00Z","location":"Room 1"})")},
      {"IPM.Contact",
       [](MsgBuilder& b) {
         b.namedLid(0x8000, kPsetidAddress, 0x8083)
             .namedLid(0x8001, kPsetidAddress, 0x8080)
             .text("", 0x3001, "Zoe Example")
             .text("", 0x3A16, "Example Ltd")
             .text("", 0x8000, "zoe@example.com")
             .text("", 0x8001, "Zoe (work)")
             .text("", 0x3A08, "+1 555 0100")
             .text("", 0x3A1C, "+1 555 0199");
       },
       {{"Name:", "Zoe Example"},
        {"Company:", "Example Ltd"},
        {"E-mail:", "\"Zoe (work)\" <zoe@example.com>"},
        {"Phone:", "+1 555 0100 (business)"}},
       "contact",
       json::parse(R"j({"displayName":"Zoe Example","company":"Example Ltd",
                       "emails":[{"displayName":"Zoe (work)",
                                  "address":"zoe@example.com",
                                  "addressType":""}],
                       "phones":[{"kind":"business","number":"+1 555 0100"},
                                 {"kind":"mobile","number":"+1 555 0199"}]})j")},
      {"IPM.Task",
       [](MsgBuilder& b) {
         b.namedLid(0x8000, kPsetidTask, 0x8105)
             .namedLid(0x8001, kPsetidTask, 0x8101)
             .inlineValue("", 0x8000, kTime, le(kTenThirty, 8))
             .inlineValue("", 0x8001, kInteger32, le(1, 4));
       },
       {{"Due:", "2024-01-15 10:30:00 UTC"}, {"Status:", "in progress"}},
       "task",
       json::parse(R"({"due":"2024-01-15T10:30:00Z","status":1})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageClass);
    MsgBuilder b;
    b.text("", 0x001A, c.messageClass);
    c.fill(b);
    const Built built(b);
    const std::string show = built.run({"show"}).out;
    for (const auto& [label, value] : c.lines) {
      EXPECT_EQ(value, headerLine(show, label)) << label << "\n" << show;
    }
    const json j = built.jsonOf();
    ASSERT_TRUE(j.contains(c.key)) << j;
    for (const auto& item : c.expected.items()) {
      EXPECT_EQ(item.value(), j[c.key][item.key()]) << item.key();
    }
    for (const char* other : {"appointment", "contact", "task"}) {
      EXPECT_EQ(std::string(other) == c.key, j.contains(other)) << other;
    }
  }
}

// A message whose first attachment is an embedded message (subject
// `subject`) holding one file, and whose second is a file of its own.
MsgBuilder withEmbedded(const std::string& subject, bool innerFile = true) {
  MsgBuilder b;
  const std::string outer = attachment(0);
  const std::string inner = embedded(outer);
  b.inlineValue(outer, 0x3705, kInteger32, le(5, 4))
      .entry(outer, 0x3701000D, 0)
      .storage(inner)
      .streamValue(inner, 0x0037, kString, wide(subject));
  if (innerFile) {
    b.inlineValue(inner + attachment(0), 0x3705, kInteger32, le(1, 4))
        .text(inner + attachment(0), 0x3707, "inner.txt")
        .streamValue(inner + attachment(0), 0x3701, kBinary, bytes("inside"));
  }
  b.inlineValue(attachment(1), 0x3705, kInteger32, le(1, 4))
      .text(attachment(1), 0x3707, "outer.txt")
      .streamValue(attachment(1), 0x3701, kBinary, bytes("outside"));
  return b;
}

TEST(ModelOutput, NestsEmbeddedMessagesInsteadOfFlatteningThem) {
  MsgBuilder b = withEmbedded("Forwarded");
  const Built built(b);
  const json j = built.jsonOf();
  ASSERT_EQ(2u, j["attachments"].size());
  const json& first = j["attachments"][0];
  EXPECT_EQ("embeddedMessage", first["method"]);
  ASSERT_TRUE(first.contains("message")) << first;
  EXPECT_EQ("Forwarded", first["message"]["subject"]);
  ASSERT_EQ(1u, first["message"]["attachments"].size());
  EXPECT_EQ("inner.txt", first["message"]["attachments"][0]["fileName"]);
  EXPECT_EQ(6, first["message"]["attachments"][0]["size"]);
  EXPECT_FALSE(first["message"].contains("warnings"));
  EXPECT_EQ("outer.txt", j["attachments"][1]["fileName"]);
  EXPECT_FALSE(j["attachments"][1].contains("message"));

  const std::string show = built.run({"show"}).out;
  const std::size_t table = show.find("Attachments:");
  ASSERT_NE(std::string::npos, table) << show;
  EXPECT_NE(std::string::npos, show.find("\n    1  Forwarded ", table)) << show;
  EXPECT_NE(std::string::npos, show.find("\n  1.1    inner.txt ", table))
      << show;
  EXPECT_NE(std::string::npos, show.find("\n    2  outer.txt ", table)) << show;

  const json props = json::parse(built.run({"props", "--json"}).out);
  EXPECT_TRUE(clitest::propsFormatErrors(props).empty());
  const json& nested = props["message"]["attachments"][0]["message"];
  EXPECT_EQ("Forwarded", nested["properties"][0]["value"]);
  EXPECT_EQ(1u, nested["attachments"].size());
}

// An embedded message whose stored name is a placeholder is called by its
// display name in show, the page, extract and the MIME; json keeps both.
TEST(ModelOutput, CallsAnEmbeddedMessageByItsDisplayNameOverAPlaceholder) {
  MsgBuilder b = withEmbedded("", false);
  b.text(attachment(0), 0x3707, "Untitled Attachment")
      .text(attachment(0), 0x3704, "???")
      .text(attachment(0), 0x3001, "Weekly report");
  const Built built(b);
  const json j = built.jsonOf();
  EXPECT_EQ("Untitled Attachment", j["attachments"][0]["fileName"]);
  EXPECT_EQ("???", j["attachments"][0]["shortName"]);
  EXPECT_EQ("Weekly report", j["attachments"][0]["displayName"]);
  EXPECT_NE(std::string::npos,
            built.run({"show"}).out.find("\n    1  Weekly report "));
  EXPECT_NE(std::string::npos, built.run({"html"}).out.find("Weekly report"));
  EXPECT_NE(std::string::npos,
            built.run({"eml"}).out.find("filename=\"Weekly report\""));
  clitest::TempDir out;
  const clitest::Run extract = built.run({"extract", "-o", out.path});
  EXPECT_EQ(0, extract.status) << extract.err;
  EXPECT_TRUE(fs::exists(fs::path(out.path) / "Weekly report.eml"))
      << extract.out;
}

TEST(ModelOutput, ExtractsAnEmbeddedMessageAsEmlAndItsFilesIntoAFolder) {
  struct Case {
    std::string subject;
    std::string attachmentName;  // of the embedded message's attachment
    std::string name;            // of its .eml, and of its folder
    bool innerFile;              // no folder without one
  };
  const Case cases[] = {
      {"Forwarded", "", "Forwarded", true},
      {"Re: a/b", "", "Re_ a_b", true},
      {"..", "", "message-1", true},
      {"../../escape", "", "_.._escape", true},
      {" . ", "", "message-1", true},
      {"", "", "message-1", true},
      {"", "Old news.MSG", "Old news", true},
      {"", "../up", "up", false},
      {"con", "", "_con", true},
      {"Nothing inside", "", "Nothing inside", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    MsgBuilder b = withEmbedded(c.subject, c.innerFile);
    if (!c.attachmentName.empty()) {
      b.text(attachment(0), 0x3707, c.attachmentName);
    }
    const Built built(b);
    clitest::TempDir out;
    const clitest::Run run = built.run({"extract", "-o", out.path});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    EXPECT_EQ("outside", slurp(fs::path(out.path) / "outer.txt"));
    const std::string eml = slurp(fs::path(out.path) / (c.name + ".eml"));
    EXPECT_NE(std::string::npos, eml.find("MIME-Version: 1.0\r\n")) << eml;
    EXPECT_EQ(c.innerFile, eml.find("inner.txt") != std::string::npos);
    EXPECT_EQ(0u, run.out.find(out.path + "/" + c.name + ".eml\n")) << run.out;
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(out.path)) {
      entries.push_back(fs::relative(e.path(), out.path).string());
    }
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> expected = {c.name + ".eml", "outer.txt"};
    if (c.innerFile) {
      expected.push_back(c.name);
      expected.push_back(c.name + "/inner.txt");
      EXPECT_EQ("inside", slurp(fs::path(out.path) / c.name / "inner.txt"));
      EXPECT_NE(std::string::npos,
                run.out.find(out.path + "/" + c.name + "/inner.txt\n"))
          << run.out;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, entries);
  }
}

TEST(ModelOutput, ExtractsNestedEmbeddedMessagesEachInItsOwnFolder) {
  MsgBuilder b = withEmbedded("Outer fwd", false);
  const std::string first = embedded(attachment(0));
  const std::string second = embedded(first + attachment(0));
  b.inlineValue(first + attachment(0), 0x3705, kInteger32, le(5, 4))
      .entry(first + attachment(0), 0x3701000D, 0)
      .storage(second)
      .streamValue(second, 0x0037, kString, wide("Inner fwd"))
      .inlineValue(second + attachment(0), 0x3705, kInteger32, le(1, 4))
      .text(second + attachment(0), 0x3707, "deep.txt")
      .streamValue(second + attachment(0), 0x3701, kBinary, bytes("deep"));
  const Built built(b);
  clitest::TempDir out;
  const clitest::Run run = built.run({"extract", "-o", out.path});
  EXPECT_EQ(0, run.status) << run.err;
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(out.path)) {
    entries.push_back(fs::relative(e.path(), out.path).string());
  }
  std::sort(entries.begin(), entries.end());
  const std::vector<std::string> expected = {"Outer fwd",
                                             "Outer fwd.eml",
                                             "Outer fwd/Inner fwd",
                                             "Outer fwd/Inner fwd.eml",
                                             "Outer fwd/Inner fwd/deep.txt",
                                             "outer.txt"};
  EXPECT_EQ(expected, entries);
  EXPECT_EQ("deep", slurp(fs::path(out.path) / "Outer fwd/Inner fwd/deep.txt"));
  // The outer .eml carries the inner message whole, its file included.
  const std::string eml = slurp(fs::path(out.path) / "Outer fwd.eml");
  EXPECT_NE(std::string::npos, eml.find("Subject: Inner fwd\r\n")) << eml;
  EXPECT_NE(std::string::npos, eml.find("deep.txt")) << eml;
}

TEST(ModelOutput, ExtractsAnEmbeddedMessageAsMsgWhenAsked) {
  MsgBuilder b = withEmbedded("Forwarded");
  b.text(recipient(0), 0x3001, "Ann");
  const std::string inner = embedded(attachment(0));
  b.text(inner + recipient(0), 0x3001, "Bea")
      .text(inner, 0x1000, "the inner body");
  // The inner message's 8-bit texts are in the outer one's code page.
  b.inlineValue("", 0x3FFD, kInteger32, le(1251, 4))
      .streamValue(inner, 0x0070, 0x001E, bytes("\xCF\xF0\xE8"));
  const Built built(b);
  clitest::TempDir out;
  const clitest::Run run =
      built.run({"extract", "--embedded=msg", "-o", out.path});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(0u, run.out.find(out.path + "/Forwarded.msg\n")) << run.out;
  EXPECT_EQ("inside", slurp(fs::path(out.path) / "Forwarded" / "inner.txt"));
  const kivmsg::LoadResult loaded =
      kivmsg::load((fs::path(out.path) / "Forwarded.msg").string());
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  const kivmsg::Message& m = *loaded.message;
  EXPECT_EQ("Forwarded", m.subject);
  EXPECT_EQ("the inner body", m.textBody);
  EXPECT_EQ("\xD0\x9F\xD1\x80\xD0\xB8", m.conversationTopic);
  EXPECT_EQ(1251u, m.codePage);
  EXPECT_EQ(kivmsg::CodePageSource::Message, m.codePageSource);
  ASSERT_EQ(1u, m.recipients.size());
  EXPECT_EQ("Bea", m.recipients[0].address.name);
  EXPECT_EQ(1u, m.recipientCount);
  ASSERT_EQ(1u, m.attachments.size());
  EXPECT_EQ(1u, m.attachmentCount);
  EXPECT_EQ("inner.txt", m.attachments[0].fileName());
  const kivmsg::Bytes data = m.attachments[0].data.bytes();
  EXPECT_EQ("inside", std::string(data.begin(), data.end()));
  EXPECT_TRUE(m.warnings.empty());

  const clitest::Run wrong =
      built.run({"extract", "--embedded=pdf", "-o", out.path});
  EXPECT_EQ(2, wrong.status);
  EXPECT_NE(std::string::npos, wrong.err.find("--embedded")) << wrong.err;
}

TEST(ModelOutput, PropsGivesEveryTypeInTheLayout) {
  MsgBuilder b;
  b.inlineValue("", 0x0017, 0x0002, le(0xFFFE, 2))  // Integer16 -2
      .inlineValue("", 0x0E07, kInteger32, le(0xFFFFFFFF, 4))
      .inlineValue("", 0x0E08, 0x0014, le(0x123456789ull, 8))
      .inlineValue("", 0x7F80, 0x0004, bytes(std::string("\0\0\xC0\x3F", 4)))
      .inlineValue("", 0x7F81, 0x0005,
                   bytes(std::string("\0\0\0\0\0\0\x04\xC0", 8)))  // -2.5
      .inlineValue("", 0x7F82, 0x0006, le(1234567, 8))
      .inlineValue("", 0x7F83, 0x0007,
                   bytes(std::string("\0\0\0\0\xB0\xD5\xE1\x40", 8)))
      .inlineValue("", 0x7F84, 0x000A, le(0x80004005, 4))
      .inlineValue("", 0x0057, 0x000B, le(1, 2))
      .inlineValue("", 0x0039, kTime, le(kNineThirty + 5, 8))
      .streamValue("", 0x0037, kString, wide("Subject"))
      .streamValue("", 0x0070, kString8, bytes("Topic"))
      .streamValue("", 0x0FFF, kBinary, bytes(std::string("\x01\x02\xFF", 3)))
      .streamValue("", 0x7F85, 0x0048,
                   kivtest::guidBytes("00020329-0000-0000-c000-000000000046"))
      .streamValue("", 0x7F86, 0x1003, le(7, 4))
      .multiValue("", 0x7F87, 0x101F, {wide("one"), wide("two")})
      .multiValue("", 0x7F88, 0x1102, {bytes("ab"), bytes("")})
      .namedString(0x8000, kPsPublicStrings, "Keywords")
      .multiValue("", 0x8000, 0x101F, {wide("Red")})
      .namedLid(0x8001, kPsetidAppointment, 0x8208)
      .text("", 0x8001, "Room 1")
      .text("", 0x8002, "not in the map");
  b.text(recipient(0), 0x3001, "Ann");
  b.text(attachment(0), 0x3707, "a.txt")
      .streamValue(attachment(0), 0x3701, kBinary, bytes("abc"));
  const Built built(b);
  const clitest::Run run = built.run({"props", "--json"});
  ASSERT_EQ(0, run.status) << run.err;
  const json j = json::parse(run.out);
  EXPECT_EQ(std::vector<std::string>(), clitest::propsFormatErrors(j)) << j;

  const json expected = json::parse(R"([
    {"id":"0017","type":"0002","name":"PidTagImportance","value":-2},
    {"id":"0037","type":"001F","name":"PidTagSubject","value":"Subject"},
    {"id":"0039","type":"0040","name":"PidTagClientSubmitTime",
     "value":"2024-01-15T09:30:00.0000005Z"},
    {"id":"0057","type":"000B","name":"PidTagMessageToMe","value":true},
    {"id":"0070","type":"001E","name":"PidTagConversationTopic",
     "value":"Topic"},
    {"id":"0E07","type":"0003","name":"PidTagMessageFlags","value":-1},
    {"id":"0E08","type":"0014","name":"PidTagMessageSizeExtended",
     "value":4886718345},
    {"id":"0FFF","type":"0102","name":"PidTagEntryId","value":"AQL/"},
    {"id":"7F80","type":"0004","value":1.5},
    {"id":"7F81","type":"0005","value":-2.5},
    {"id":"7F82","type":"0006","value":123.4567},
    {"id":"7F83","type":"0007","value":"1999-12-31T12:00:00Z"},
    {"id":"7F84","type":"000A","value":2147500037},
    {"id":"7F85","type":"0048",
     "value":"00020329-0000-0000-c000-000000000046"},
    {"id":"7F86","type":"1003","value":[7]},
    {"id":"7F87","type":"101F","value":["one","two"]},
    {"id":"7F88","type":"1102","value":["YWI=",""]},
    {"id":"8000","type":"101F","name":"PidNameKeywords",
     "set":"00020329-0000-0000-c000-000000000046","string":"Keywords",
     "value":["Red"]},
    {"id":"8001","type":"001F","name":"PidLidLocation",
     "set":"00062002-0000-0000-c000-000000000046","lid":33288,
     "value":"Room 1"},
    {"id":"8002","type":"001F","value":"not in the map"}])");
  const json& got = j["message"]["properties"];
  ASSERT_EQ(expected.size(), got.size()) << got;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i], got[i]) << i;
  }
  EXPECT_EQ("Ann", j["message"]["recipients"][0]["properties"][0]["value"]);
  // The attachment's bytes are read only when asked for.
  auto dataOf = [](const json& line) {
    for (const json& p : line["message"]["attachments"][0]["properties"]) {
      if (p["id"] == "3701") {
        return p["value"];
      }
    }
    return json("missing");
  };
  EXPECT_EQ(json(), dataOf(j));
  const json withData =
      json::parse(built.run({"props", "--json", "--with-data"}).out);
  EXPECT_TRUE(clitest::propsFormatErrors(withData).empty());
  EXPECT_EQ("YWJj", dataOf(withData));

  // The listing for reading: names, values, and long values cut short;
  // the data's first bytes only when asked for.
  EXPECT_NE(std::string::npos,
            built.run({"props", "--with-data"})
                .out.find("  3701 0102  PidTagAttachDataBinary  616263 (3 "
                          "bytes)\n"));
  const std::string text = built.run({"props"}).out;
  for (const char* line :
       {"0037 001F  PidTagSubject  \"Subject\"\n",
        "0FFF 0102  PidTagEntryId  0102ff (3 bytes)\n",
        "8001 001F  PidLidLocation (PSETID_Appointment 33288)  \"Room 1\"\n",
        "8000 101F  PidNameKeywords (PS_PUBLIC_STRINGS \"Keywords\")  "
        "[\"Red\"]\n",
        "recipient 0\n  3001 001F  PidTagDisplayName  \"Ann\"\n",
        "  3701 0102  PidTagAttachDataBinary  (3 bytes, not read: --with-data "
        "shows them)\n"}) {
    EXPECT_NE(std::string::npos, text.find(line)) << line << text;
  }
}

TEST(ModelOutput, PropsCutsLongValuesForReadingButNotInJson) {
  // Texts up to 80 bytes whole, longer ones cut there; binaries past 32
  // bytes cut too. Never inside a character.
  struct Case {
    std::string text;
    std::size_t binary;
    std::string shownText;
    std::string shownBinary;
  };
  std::string hex32;
  for (int i = 0; i < 32; ++i) {
    hex32 += "ab";
  }
  const std::string x80(80, 'x');
  const Case cases[] = {
      {x80, 32, "\"" + x80 + "\"", hex32 + " (32 bytes)"},
      {x80 + "y", 33, "\"" + x80 + "\"\u2026 (81 bytes)",
       hex32 + "\u2026 (33 bytes)"},
      {std::string(79, 'x') + "\xC3\xA9", 200,
       "\"" + std::string(79, 'x') + "\"\u2026 (81 bytes)",
       hex32 + "\u2026 (200 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    MsgBuilder b;
    b.streamValue("", 0x1000, kString, wide(c.text))
        .streamValue("", 0x0FFF, kBinary, Bytes(c.binary, 0xAB));
    const Built built(b);
    const std::string text = built.run({"props"}).out;
    EXPECT_NE(std::string::npos,
              text.find("0FFF 0102  PidTagEntryId  " + c.shownBinary + "\n"))
        << text;
    EXPECT_NE(std::string::npos,
              text.find("1000 001F  PidTagBody  " + c.shownText + "\n"))
        << text;
    const json j = json::parse(built.run({"props", "--json"}).out);
    EXPECT_EQ(c.text, j["message"]["properties"][1]["value"]);
  }
}

// The keys of a documented table in cli/SCHEMA.md (the rows that start
// with a key in backquotes), in order, from the first table after the
// line `heading`.
std::vector<std::string> documentedKeys(const std::string& heading) {
  std::ifstream in(std::string(KIVMSG_SOURCE_DIR) + "/cli/SCHEMA.md");
  std::vector<std::string> keys;
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    if (!found) {
      found = line.find(heading) != std::string::npos;
      continue;
    }
    if (line.rfind("| `", 0) == 0) {
      keys.push_back(line.substr(3, line.find('`', 3) - 3));
    } else if (!keys.empty()) {
      break;
    }
  }
  return keys;
}

std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) {
    keys.push_back(item.key());
  }
  return keys;
}

TEST(ModelOutput, JsonWritesTheDocumentedKeysInTheirOrder) {
  // A task holding an embedded message: every key but the other kinds'.
  MsgBuilder b = withEmbedded("Forwarded");
  b.text("", 0x001A, "IPM.Task");
  const Built built(b);
  const clitest::Run run = built.run({"json", "--with-data"});
  ASSERT_EQ(0, run.status) << run.err;
  const auto j = nlohmann::ordered_json::parse(run.out);
  std::vector<std::string> message =
      documentedKeys("### A message that was read");
  message.erase(std::remove_if(message.begin(), message.end(),
                               [](const std::string& k) {
                                 return k == "appointment" || k == "contact";
                               }),
                message.end());
  ASSERT_GT(message.size(), 30u);
  EXPECT_EQ(message, keysOf(j));
  // "data" only where there is data, "message" only for an embedded one.
  const std::vector<std::string> attachment =
      documentedKeys("An **attachment** is");
  ASSERT_EQ("message", attachment.back());
  std::vector<std::string> embeddedKeys = attachment;
  embeddedKeys.erase(embeddedKeys.end() - 2);
  EXPECT_EQ(embeddedKeys, keysOf(j["attachments"][0]));
  EXPECT_EQ(std::vector<std::string>(attachment.begin(), attachment.end() - 1),
            keysOf(j["attachments"][1]));
  // The embedded message: the same keys but those of the file.
  std::vector<std::string> nested(message.begin() + 3, message.end() - 1);
  nested.erase(std::find(nested.begin(), nested.end(), "task"));
  EXPECT_EQ(nested, keysOf(j["attachments"][0]["message"]));
}

// The table of kinds in cli/SCHEMA.md is the library's list, in its order,
// and each kind's name is its own.
TEST(ModelOutput, SchemaListsEveryWarningKindByItsName) {
  std::vector<std::string> names;
  for (std::uint32_t n = 0; n <= 0xFFFF; ++n) {
    const std::string name =
        kivmsg::warningKindName(static_cast<kivmsg::WarningKind>(n));
    if (name != "unknown") {
      names.push_back(name);
    }
  }
  EXPECT_EQ(documentedKeys("A warning's **kind** is one of these"), names);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()));
  for (const std::string& name : names) {
    EXPECT_EQ(std::string::npos,
              name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"))
        << name;
  }
}

TEST(ModelOutput, PropsGivesAFileThatDoesNotOpenItsErrorObject) {
  TempFile missing;
  const clitest::Run run = runTool({"props", "--json", missing.path});
  EXPECT_EQ(1, run.status);
  const json j = json::parse(run.out);
  EXPECT_TRUE(clitest::propsFormatErrors(j).empty()) << j;
  EXPECT_EQ(1, j["schema"]);
  EXPECT_EQ("CannotOpen", j["error"]["code"]);
}

}  // namespace
}  // namespace kivcli
