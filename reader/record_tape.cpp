#include "reader/record_tape.h"

#include <cmath>
#include <cstdlib>

#include "message/textcodec.h"
#include "reader/json_writer.h"

namespace kivreader {

void RecordTape::text(Kind kind, std::size_t begin) {
  Token token{kind};
  token.offset = begin;
  token.size = texts.size() - begin;
  tokens.push_back(token);
}

void RecordTape::key(std::string_view name) {
  const std::size_t begin = texts.size();
  kivmsg::appendRepairedUtf8(texts, name);
  text(Kind::Key, begin);
}

void RecordTape::string(std::string_view utf8) {
  const std::size_t begin = texts.size();
  kivmsg::appendRepairedUtf8(texts, utf8);
  text(Kind::String, begin);
}

void RecordTape::fileName(std::string_view bytes) {
  const std::size_t begin = texts.size();
  appendFileNameText(texts, bytes);
  text(Kind::FileName, begin);
}

void RecordTape::endRawString() {
  text(Kind::String, rawBegin);
}

void RecordTape::number(std::int64_t value) {
  Token token{Kind::Integer};
  token.integer = value;
  tokens.push_back(token);
}

void RecordTape::number(double value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  // JSON text of a whole number reads back as an integer.
  const std::string written = shortestNumber(value);
  if (written.find_first_not_of("-0123456789") == std::string::npos) {
    number(
        static_cast<std::int64_t>(std::strtoll(written.c_str(), nullptr, 10)));
    return;
  }
  Token token{Kind::Real};
  token.real = value;
  tokens.push_back(token);
}

}  // namespace kivreader
