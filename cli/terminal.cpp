#include "cli/terminal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "message/textcodec.h"

namespace kivcli {

bool isTerminal(int fd) {
  return ::isatty(fd) == 1;
}

bool terminalTakesColour(int fd) {
  if (!isTerminal(fd)) {
    return false;
  }
  if (const char* noColour = std::getenv("NO_COLOR");
      noColour != nullptr && noColour[0] != '\0') {
    return false;
  }
  const char* term = std::getenv("TERM");
  return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

namespace {
std::string wrap(bool colour, const char* code, std::string_view text) {
  if (!colour) {
    return std::string(text);
  }
  std::string out = "\x1b[";
  out += code;
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}
}  // namespace

std::string Style::bold(std::string_view text) const {
  return wrap(colour, "1", text);
}
std::string Style::red(std::string_view text) const {
  return wrap(colour, "1;31", text);
}
std::string Style::yellow(std::string_view text) const {
  return wrap(colour, "1;33", text);
}

std::string printable(std::string_view text, bool multiline) {
  const std::string utf8 = kivmsg::repairUtf8(text);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (multiline && (c == '\n' || c == '\t')) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (multiline && c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') {
      continue;
    }
    // C1 controls arrive as the UTF-8 pairs C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < utf8.size() &&
        static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X",
                    static_cast<unsigned char>(utf8[i + 1]));
      out += escaped;
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string printableLine(std::string_view text) {
  std::string flat(text);
  for (char& c : flat) {
    if (c == '\n' || c == '\r' || c == '\t') {
      c = ' ';
    }
  }
  return printable(flat, false);
}

}  // namespace kivcli
