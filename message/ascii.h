// ASCII's own rules for the bytes of names, tags and keywords: case folding
// and hex digits. Never the C library's: its ctype functions follow the
// locale the program runs in (Python sets the user's), and in a Turkish one
// "I" does not fold to "i". Bytes from 0x80 on are never changed, so UTF-8
// passes through whole. Every layer above the container folds through
// these.

#ifndef KIVMSG_MESSAGE_ASCII_H_
#define KIVMSG_MESSAGE_ASCII_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kivmsg {

constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string asciiLowered(std::string text) {
  for (char& c : text) {
    c = asciiLower(c);
  }
  return text;
}

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

inline bool startsWithIgnoringAsciiCase(std::string_view text,
                                        std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

inline bool endsWithIgnoringAsciiCase(std::string_view text,
                                      std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equalsIgnoringAsciiCase(text.substr(text.size() - suffix.size()),
                                 suffix);
}

// The value of a hex digit in either case; -1 for any other byte.
constexpr int hexDigitValue(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_ASCII_H_
