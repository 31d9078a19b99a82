// The JSON text the json command writes: strings escaped as JSON wants
// them, invalid UTF-8 replaced (a file name from the command line can hold
// any bytes), numbers that read back as themselves, commas where values
// meet.

#include "reader/json_writer.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "message/textcodec.h"
#include "reader/record_tape.h"

namespace kivreader {
namespace {

std::string repeated(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += s;
  }
  return out;
}

TEST(JsonWriter, EscapesTextsAndReplacesInvalidUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"\"q\" \\ /", "\"\\\"q\\\" \\\\ /\""},
      {std::string("\0\x01\x1F\x7F", 4), "\"\\u0000\\u0001\\u001f\x7F\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xEF\xBF\xBF \xF0\x90\x80\x80 "
       "\xF4\x8F\xBF\xBF",
       "\"\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xEF\xBF\xBF \xF0\x90\x80\x80 "
       "\xF4\x8F\xBF\xBF\""},
      {"a\x80z", "\"a" + fffd + "z\""},                    // a lone tail byte
      {"\xC0\xAF", "\"" + fffd + fffd + "\""},             // overlong
      {"\xE0\x80\x80", "\"" + fffd + fffd + fffd + "\""},  // overlong
      {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},  // a surrogate
      {"\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},
      {"\xE2\x82", "\"" + fffd + fffd + "\""},  // cut short
      {"\xFF", "\"" + fffd + "\""},
      // Escapes that make the text six times as long as it was.
      {std::string(100, '\x01'), "\"" + repeated("\\u0001", 100) + "\""},
      {std::string(50, '"') + std::string(50, '\xFF'),
       "\"" + repeated("\\\"", 50) + repeated(fffd, 50) + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out;
    appendJsonString(out, c.text);
    EXPECT_EQ(c.json, out);
    EXPECT_TRUE(nlohmann::json::accept(out));
    // What a writer without JSON text hands on: what JSON reads back.
    std::string valid;
    kivmsg::appendRepairedUtf8(valid, c.text);
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), valid);
    // Inside runs of plain text, at every place in a block of sixteen bytes
    // and a word of eight (plain text is skipped a block or a word at a
    // time).
    const std::string inner = c.json.substr(1, c.json.size() - 2);
    for (std::size_t before = 0; before < 33; ++before) {
      const std::string head(before, 'a');
      const std::string tail(17, 'z');
      out.clear();
      appendJsonString(out, head + c.text + tail);
      EXPECT_EQ('"' + head + inner + tail + '"', out) << before;
      // And at the very end, where fewer than sixteen bytes are left.
      out = "[";
      appendJsonString(out, head + c.text);
      EXPECT_EQ("[\"" + head + inner + '"', out) << before;
    }
  }
}

// A file name's bytes that are not UTF-8 become the surrogates Python's
// surrogateescape makes of them, one per byte; the rest is written as any
// text is.
TEST(JsonWriter, WritesEachUndecodableByteOfAFileNameAsASurrogate) {
  const struct {
    std::string name;
    std::string json;
  } cases[] = {
      {"mail/offer.msg", "\"mail/offer.msg\""},
      {"caf\xC3\xA9 \"q\"\n.msg", "\"caf\xC3\xA9 \\\"q\\\"\\n.msg\""},
      {"caf\xE9.msg", "\"caf\\udce9.msg\""},  // Latin-1
      {"\xFF", "\"\\udcff\""},
      {"a\x80z", "\"a\\udc80z\""},
      {"\xC0\xAF", "\"\\udcc0\\udcaf\""},             // overlong
      {"\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},  // a surrogate
      {"\xE2\x82", "\"\\udce2\\udc82\""},             // cut short
      {"\xE2\x82\xAC\xE2\x82",
       "\"\xE2\x82\xAC\\udce2\\udc82\""},  // after a whole one
      {"\xF4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out;
    appendJsonFileName(out, c.name);
    EXPECT_EQ(c.json, out);
    // Without JSON text: each \udcXX as UTF-8 would write U+DCXX.
    std::string expected = c.json.substr(1, c.json.size() - 2);
    for (std::size_t at; (at = expected.find("\\udc")) != std::string::npos;) {
      const unsigned byte = std::stoul(expected.substr(at + 4, 2), nullptr, 16);
      const unsigned point = 0xDC00 + byte;
      expected.replace(
          at, 6,
          {char(0xE0 | point >> 12), char(0x80 | (point >> 6 & 0x3F)),
           char(0x80 | (point & 0x3F))});
    }
    if (expected.find('\\') != std::string::npos) {
      continue;  // escapes of their own: the text cases hold those
    }
    std::string text;
    appendFileNameText(text, c.name);
    EXPECT_EQ(expected, text);
  }
}

// Blocks of sixteen bytes may be escaped at once, from a table for each
// set of escaped bytes among eight: every set, with each kind of escape.
TEST(JsonWriter, EscapesEverySetOfBytesInABlock) {
  const struct {
    char byte;
    const char* escape;
  } kinds[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"},
               {'\t', "\\t"}, {'\b', "\\b"},  {'\f', "\\f"}};
  std::string text;
  std::string expected;
  std::string out;
  for (unsigned set = 0; set < 0x10000; ++set) {
    text.clear();
    expected = "\"";
    for (int k = 0; k < 16; ++k) {
      if ((set >> k & 1) != 0) {
        const auto& kind = kinds[(set + unsigned(k)) % 7];
        text += kind.byte;
        expected += kind.escape;
      } else {
        text += char('a' + k);
        expected += char('a' + k);
      }
    }
    // A second block, plain, and a tail shorter than a block.
    text += "0123456789abcdefxyz";
    expected += "0123456789abcdefxyz\"";
    out.clear();
    appendJsonString(out, text);
    ASSERT_EQ(expected, out) << set;
  }
}

TEST(JsonWriter, SeparatesValuesAndWritesNumbersThatReadBack) {
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("a");
  w.beginArray();
  for (const double d : {0.5, 1.0, 123.4567, -2.5e-300, 0.1}) {
    w.number(d);
  }
  w.number(std::nan(""));
  w.number(std::int64_t(-9007199254740993));
  w.beginObject();
  w.endObject();
  w.beginArray();
  w.endArray();
  w.endArray();
  w.key("b");
  w.boolean(false);
  w.key("c");
  w.null();
  w.key("d");
  w.optional(std::optional<int>());
  w.key("e");
  w.optional(std::optional<int>(7));
  w.endObject();
  EXPECT_EQ(
      "{\"a\":[0.5,1,123.4567,-2.5e-300,0.1,null,-9007199254740993,{},[]],"
      "\"b\":false,\"c\":null,\"d\":null,\"e\":7}",
      out);
  EXPECT_TRUE(nlohmann::json::accept(out));
}

// The tokens of a record are the values its JSON text reads back as: the
// same calls on both writers, the text parsed and the tokens read.
TEST(RecordTape, HoldsWhatTheJsonTextReadsBackAs) {
  auto write = [](auto& w) {
    w.beginObject();
    w.key("texts");
    w.beginArray();
    for (const char* text :
         {"plain", "a\x80z\xE2\x82", "\"q\"\n\x01", "caf\xC3\xA9"}) {
      w.string(text);
    }
    w.endArray();
    w.key("numbers");
    w.beginArray();
    for (const double d : {0.5, 1.0, -0.0, 1e20, 123.4567, -2.5e-300}) {
      w.number(d);
    }
    w.number(std::nan(""));
    w.number(std::int64_t(-9007199254740993));
    w.optional(std::optional<double>(2.0));
    w.optional(std::optional<int>());
    w.endArray();
    w.key("nested");
    w.beginObject();
    w.key("empty");
    w.beginArray();
    w.endArray();
    w.key("raw");
    w.beginRawString() += "QUJD";
    w.endRawString();
    w.endObject();
    w.key("yes");
    w.boolean(true);
    w.key("no");
    w.boolean(false);
    w.endObject();
  };
  std::string text;
  JsonWriter json(text);
  write(json);
  RecordTape tape;
  write(tape);

  std::vector<nlohmann::json> open;
  std::vector<std::string> keys;
  nlohmann::json read;
  for (const RecordTape::Token& t : tape.tokens) {
    const std::string s = tape.texts.substr(t.offset, t.size);
    nlohmann::json value;
    switch (t.kind) {
      case RecordTape::Kind::BeginObject:
        open.push_back(nlohmann::json::object());
        continue;
      case RecordTape::Kind::BeginArray:
        open.push_back(nlohmann::json::array());
        continue;
      case RecordTape::Kind::Key:
        keys.push_back(s);
        continue;
      case RecordTape::Kind::EndObject:
      case RecordTape::Kind::EndArray:
        value = std::move(open.back());
        open.pop_back();
        break;
      case RecordTape::Kind::String:
      case RecordTape::Kind::FileName:
        value = s;
        break;
      case RecordTape::Kind::Integer:
        value = t.integer;
        break;
      case RecordTape::Kind::Real:
        value = t.real;
        break;
      case RecordTape::Kind::True:
      case RecordTape::Kind::False:
        value = t.kind == RecordTape::Kind::True;
        break;
      case RecordTape::Kind::Null:
        break;
    }
    if (open.empty()) {
      read = std::move(value);
    } else if (open.back().is_object()) {
      open.back()[keys.back()] = std::move(value);
      keys.pop_back();
    } else {
      open.back().push_back(std::move(value));
    }
  }
  const nlohmann::json parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed, read) << text;
  // A whole number is an integer in JSON text, and so in the tokens.
  EXPECT_TRUE(read["numbers"][1].is_number_integer());
  EXPECT_TRUE(read["numbers"][0].is_number_float());
}

}  // namespace
}  // namespace kivreader
