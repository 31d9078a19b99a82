// The record as tokens, one for each call a record makes of its writer,
// for a caller that builds values of its own from them (the Python
// module's dicts and lists) without writing JSON text and reading it
// back: the same calls as JsonWriter's, each text as a JSON reader reads
// back what JsonWriter writes of it.

#ifndef KIVMSG_READER_RECORD_TAPE_H_
#define KIVMSG_READER_RECORD_TAPE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kivreader {

class RecordTape {
 public:
  enum class Kind : std::uint8_t {
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    Key,
    String,    // valid UTF-8
    FileName,  // UTF-8 but for lone surrogates (appendFileNameText)
    Integer,   // a number JSON text writes without fraction or exponent
    Real,
    True,
    False,
    Null,
  };
  struct Token {
    Kind kind;
    // Key, String, FileName: where the text lies in `texts`.
    std::size_t offset = 0;
    std::size_t size = 0;
    std::int64_t integer = 0;
    double real = 0;
  };

  void beginObject() { tokens.push_back({Kind::BeginObject}); }
  void endObject() { tokens.push_back({Kind::EndObject}); }
  void beginArray() { tokens.push_back({Kind::BeginArray}); }
  void endArray() { tokens.push_back({Kind::EndArray}); }
  void key(std::string_view name);
  void string(std::string_view utf8);
  void fileName(std::string_view bytes);
  void number(std::int64_t value);
  void number(double value);  // null where not finite, as in JSON text
  void boolean(bool value) {
    tokens.push_back({value ? Kind::True : Kind::False});
  }
  void null() { tokens.push_back({Kind::Null}); }
  // A string written in pieces between the two calls, as JsonWriter's.
  std::string& beginRawString() {
    rawBegin = texts.size();
    return texts;
  }
  void endRawString();

  template <typename T>
  void optional(const std::optional<T>& value) {
    if (value) {
      number(static_cast<std::conditional_t<std::is_floating_point_v<T>, double,
                                            std::int64_t>>(*value));
    } else {
      null();
    }
  }

  std::vector<Token> tokens;
  std::string texts;

 private:
  void text(Kind kind, std::size_t begin);
  std::size_t rawBegin = 0;
};

}  // namespace kivreader

#endif  // KIVMSG_READER_RECORD_TAPE_H_
