#include "convert/css.h"

#include <cstdint>
#include <vector>

#include "convert/codec.h"

namespace kivconvert {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9');
}

// Functions whose string arguments are addresses, as url()'s are.
bool takesAddressStrings(const std::string& name) {
  return name == "image-set" || name == "-webkit-image-set" ||
         name == "image" || name == "cross-fade" ||
         name == "-webkit-cross-fade" || name == "src" || name == "element" ||
         name == "-moz-element";
}

class CssRewriter {
 public:
  CssRewriter(std::string_view css, const CssUrlResolver& resolver)
      : in(css), resolve(resolver) {}

  std::string run() {
    while (pos < in.size()) {
      const char c = in[pos];
      if (c == '/' && in.compare(pos, 2, "/*") == 0) {
        const std::size_t close = in.find("*/", pos + 2);
        const std::size_t end =
            close == std::string_view::npos ? in.size() : close + 2;
        emit(in.substr(pos, end - pos));
        pos = end;
      } else if (c == '"' || c == '\'') {
        const std::size_t begin = pos;
        const std::string value = readString();
        if (!parens.empty() && parens.back()) {
          emitAddress('"', value, '"');
        } else {
          emit(in.substr(begin, pos - begin));
        }
      } else if (isNameStart(c) || validEscape(pos)) {
        identifier();
      } else if (c == '@') {
        ++pos;
        const std::size_t begin = pos;
        const std::string name = readName();
        if (name == "import") {
          // Dropped up to its semicolon: it would fetch another sheet.
          dropping = true;
          dropDepth = parens.size();
        } else {
          emit("@");
          emit(in.substr(begin, pos - begin));
        }
      } else if (c == '(') {
        parens.push_back(false);
        emit("(");
        ++pos;
      } else if (c == ')') {
        if (!parens.empty()) {
          parens.pop_back();
        }
        emit(")");
        ++pos;
      } else if (dropping && parens.size() <= dropDepth &&
                 (c == ';' || c == '{' || c == '}')) {
        dropping = false;
        if (c != ';') {
          emit(std::string_view(&c, 1));
        }
        ++pos;
      } else {
        emit(std::string_view(&c, 1));
        ++pos;
      }
    }
    return std::move(out);
  }

 private:
  void emit(std::string_view text) {
    if (!dropping) {
      out.append(text);
    }
  }

  // A replacement address, quoted, with whatever could end the string or
  // the <style> element around it written as an escape.
  void emitAddress(char open, const std::string& url, char close) {
    std::string resolved = resolve(url);
    if (resolved.empty()) {
      resolved = "data:,";
    }
    std::string text(1, open);
    for (char c : resolved) {
      if (c == '"' || c == '\'' || c == '\\' || c == '<' || c == '\n' ||
          c == '\r' || c == '\f') {
        static const char kHex[] = "0123456789abcdef";
        text += '\\';
        text += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
        text += kHex[static_cast<unsigned char>(c) & 0xF];
        text += ' ';
      } else {
        text += c;
      }
    }
    text += close;
    emit(text);
  }

  bool validEscape(std::size_t at) const {
    return at + 1 < in.size() && in[at] == '\\' && in[at + 1] != '\n' &&
           in[at + 1] != '\r' && in[at + 1] != '\f';
  }

  // Reads the escape at `pos` (a valid one) into `decoded`.
  void readEscape(std::string& decoded) {
    ++pos;  // the backslash
    if (hexDigitValue(in[pos]) < 0) {
      decoded.push_back(in[pos]);
      ++pos;
      return;
    }
    std::uint32_t value = 0;
    for (int digits = 0;
         digits < 6 && pos < in.size() && hexDigitValue(in[pos]) >= 0;
         ++digits, ++pos) {
      value = value * 16 + std::uint32_t(hexDigitValue(in[pos]));
    }
    if (pos < in.size() && isSpace(in[pos])) {
      pos += in.compare(pos, 2, "\r\n") == 0 ? 2 : 1;
    }
    appendUtf8(decoded, value == 0 ? char32_t(0xFFFD) : char32_t(value));
  }

  // A name, escapes decoded; ASCII letters in lower case, as CSS matches
  // function and rule names without regard to case.
  std::string readName() {
    std::string name;
    while (pos < in.size()) {
      if (validEscape(pos)) {
        readEscape(name);
      } else if (isNameChar(in[pos])) {
        name.push_back(in[pos]);
        ++pos;
      } else {
        break;
      }
    }
    for (char& c : name) {
      c = asciiLower(c);
    }
    return name;
  }

  // A quoted string at `pos`, its value decoded. It ends at its quote, or
  // unterminated at a line end or the end of the input.
  std::string readString() {
    const char quote = in[pos++];
    std::string value;
    while (pos < in.size()) {
      const char c = in[pos];
      if (c == quote) {
        ++pos;
        break;
      }
      if (c == '\n' || c == '\r' || c == '\f') {
        break;
      }
      if (c == '\\') {
        if (pos + 1 >= in.size()) {
          ++pos;
        } else if (in[pos + 1] == '\n' || in[pos + 1] == '\f') {
          pos += 2;  // an escaped line end continues the string
        } else if (in.compare(pos + 1, 2, "\r\n") == 0) {
          pos += 3;
        } else {
          readEscape(value);
        }
        continue;
      }
      value.push_back(c);
      ++pos;
    }
    return value;
  }

  void identifier() {
    const std::size_t begin = pos;
    const std::string name = readName();
    if (pos >= in.size() || in[pos] != '(') {
      emit(in.substr(begin, pos - begin));
      return;
    }
    if (name != "url") {
      emit(in.substr(begin, pos - begin));
      emit("(");
      ++pos;
      parens.push_back(takesAddressStrings(name));
      return;
    }
    ++pos;  // url(
    while (pos < in.size() && isSpace(in[pos])) {
      ++pos;
    }
    std::string url;
    if (pos < in.size() && (in[pos] == '"' || in[pos] == '\'')) {
      url = readString();
    } else {
      while (pos < in.size() && in[pos] != ')' && !isSpace(in[pos])) {
        if (validEscape(pos)) {
          readEscape(url);
        } else {
          url.push_back(in[pos]);
          ++pos;
        }
      }
    }
    // Whatever stands between the address and the closing parenthesis
    // (spaces, or the rest of a malformed url) goes with it.
    while (pos < in.size() && in[pos] != ')') {
      ++pos;
    }
    if (pos < in.size()) {
      ++pos;
    }
    emit("url(");
    emitAddress('"', url, '"');
    emit(")");
  }

  std::string_view in;
  const CssUrlResolver& resolve;
  std::string out;
  std::size_t pos = 0;
  // One entry per open parenthesis: whether its strings are addresses.
  std::vector<bool> parens;
  bool dropping = false;  // inside an @import rule
  std::size_t dropDepth = 0;
};

}  // namespace

std::string rewriteCss(std::string_view css, const CssUrlResolver& resolve) {
  return CssRewriter(css, resolve).run();
}

}  // namespace kivconvert
