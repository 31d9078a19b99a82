// JSON text written straight into a string, key by key, for the records
// that run to thousands of objects (a message with 10,000 recipients): no
// tree of values is built first, so each text is copied once, escaped as
// it goes. Invalid UTF-8 becomes U+FFFD, never passed on.

#ifndef KIVMSG_READER_JSON_WRITER_H_
#define KIVMSG_READER_JSON_WRITER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kivreader {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& text) : out(text) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The key of the next value, in an object.
  void key(std::string_view name);

  void string(std::string_view utf8);
  // A file name as the system gave it, bytes as appendJsonFileName writes
  // them.
  void fileName(std::string_view bytes);
  void number(std::int64_t value);
  void number(double value);  // null where not finite: JSON has no NaN
  void boolean(bool value);
  void null();
  // Already JSON text (a value made elsewhere), written as it is.
  void raw(std::string_view json);
  // A string value written in pieces onto the text returned, between these
  // two calls: only characters that JSON takes as they are (base64).
  std::string& beginRawString() {
    separate();
    out += '"';
    return out;
  }
  void endRawString() { out += '"'; }

  template <typename T>
  void optional(const std::optional<T>& value) {
    if (value) {
      number(static_cast<std::conditional_t<std::is_floating_point_v<T>, double,
                                            std::int64_t>>(*value));
    } else {
      null();
    }
  }

 private:
  // Before a value: the comma that separates it from the one before.
  void separate();

  std::string& out;
  // Per open array or object: whether it holds a value yet.
  std::vector<bool> filled;
  bool afterKey = false;
};

// `utf8` as a JSON string, quotes included.
void appendJsonString(std::string& out, std::string_view utf8);

// A file name, bytes that are mostly UTF-8, as a JSON string that gives the
// bytes back: valid UTF-8 as appendJsonString writes it, and each byte of
// anything else (0x80 to 0xFF) as the escape of the lone surrogate U+DC00
// plus that byte, "\udcff" for 0xFF. That is how Python's surrogateescape
// decodes such a name, so os.fsencode(json.loads(line)["file"]) is the
// name again; no valid UTF-8 text decodes to those code points.
void appendJsonFileName(std::string& out, std::string_view bytes);

// What a JSON reader reads back from those two, for a writer that hands
// texts on without JSON (record_tape.h): a text, as appendRepairedUtf8
// (message/textcodec.h) gives it; a file name in UTF-8, each byte of it
// that is not UTF-8 as its lone surrogate (U+DC80 to U+DCFF) in the three
// bytes UTF-8 would give it, which Python decodes with its "surrogatepass"
// handler.
void appendFileNameText(std::string& out, std::string_view bytes);

// The shortest text that reads back as `value`, a finite number: what
// JsonWriter::number() writes.
std::string shortestNumber(double value);

}  // namespace kivreader

#endif  // KIVMSG_READER_JSON_WRITER_H_
