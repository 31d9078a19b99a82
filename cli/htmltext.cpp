#include "cli/htmltext.h"

#include <cctype>
#include <cstdint>

#include "message/textcodec.h"

namespace kivcli {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Position of `needle` in `text` from `from` on, in any case; npos if none.
std::size_t findIgnoringCase(std::string_view text, std::string_view needle,
                             std::size_t from) {
  if (needle.empty() || text.size() < needle.size()) {
    return std::string_view::npos;
  }
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (equalsIgnoringCase(text.substr(i, needle.size()), needle)) {
      return i;
    }
  }
  return std::string_view::npos;
}

// How a tag breaks the text: paragraphs leave a blank line, other blocks
// start a line, <br> ends one.
enum class Break { None, Line, Block, Paragraph };

Break breakFor(std::string_view name) {
  static const char* const kParagraphs[] = {
      "p",     "h1", "h2", "h3",  "h4",         "h5", "h6",
      "table", "ul", "ol", "pre", "blockquote", "hr", "dl"};
  static const char* const kBlocks[] = {
      "div",     "tr",      "li",     "dt",     "dd",      "title",
      "section", "article", "header", "footer", "address", "center"};
  if (equalsIgnoringCase(name, "br")) {
    return Break::Line;
  }
  for (const char* p : kParagraphs) {
    if (equalsIgnoringCase(name, p)) {
      return Break::Paragraph;
    }
  }
  for (const char* b : kBlocks) {
    if (equalsIgnoringCase(name, b)) {
      return Break::Block;
    }
  }
  return Break::None;
}

// The character an entity stands for, or 0 when we do not know it.
char32_t namedEntity(std::string_view name) {
  static const struct {
    const char* name;
    char32_t cp;
  } kEntities[] = {
      {"amp", '&'},       {"lt", '<'},       {"gt", '>'},
      {"quot", '"'},      {"apos", '\''},    {"nbsp", 0xA0},
      {"copy", 0xA9},     {"reg", 0xAE},     {"trade", 0x2122},
      {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013},
      {"lsquo", 0x2018},  {"rsquo", 0x2019}, {"ldquo", 0x201C},
      {"rdquo", 0x201D},  {"bull", 0x2022},  {"euro", 0x20AC},
      {"pound", 0xA3},    {"yen", 0xA5},     {"cent", 0xA2},
      {"sect", 0xA7},     {"deg", 0xB0},     {"laquo", 0xAB},
      {"raquo", 0xBB},    {"middot", 0xB7},  {"times", 0xD7},
      {"auml", 0xE4},     {"ouml", 0xF6},    {"uuml", 0xFC},
      {"Auml", 0xC4},     {"Ouml", 0xD6},    {"Uuml", 0xDC},
      {"szlig", 0xDF},    {"eacute", 0xE9},  {"egrave", 0xE8},
      {"aacute", 0xE1},   {"agrave", 0xE0},  {"ccedil", 0xE7},
      {"ntilde", 0xF1},   {"oacute", 0xF3},  {"iacute", 0xED},
      {"uacute", 0xFA},   {"ecirc", 0xEA},   {"shy", 0xAD},
  };
  for (const auto& entity : kEntities) {
    if (name == entity.name) {
      return entity.cp;
    }
  }
  return 0;
}

class TextBuilder {
 public:
  void text(std::string_view s, bool preformatted) {
    for (char c : s) {
      const bool space =
          c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
      if (preformatted) {
        if (c != '\r') {
          put(c);
        }
      } else if (space) {
        pendingSpace = true;
      } else {
        put(c);
      }
    }
  }
  void character(char32_t cp) {
    std::string utf8;
    kivmsg::appendUtf8(utf8, cp == 0xA0 ? char32_t(' ') : cp);
    for (char c : utf8) {
      put(c);
    }
  }
  // A line end; at most one empty line ever follows text.
  void lineBreak() {
    pendingSpace = false;
    if (newlines < 2 && !out.empty()) {
      out.push_back('\n');
      ++newlines;
    }
  }
  // Ends the line unless at the start of one already.
  void blockBreak() {
    if (newlines == 0) {
      lineBreak();
    }
  }
  // A blank line before what follows.
  void paragraphBreak() {
    blockBreak();
    if (newlines == 1) {
      lineBreak();
    }
  }
  std::string finish() {
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
      out.pop_back();
    }
    if (!out.empty()) {
      out.push_back('\n');
    }
    return std::move(out);
  }

 private:
  void put(char c) {
    if (c == '\n') {
      lineBreak();
      return;
    }
    if (pendingSpace && newlines == 0 && !out.empty()) {
      out.push_back(' ');
    }
    pendingSpace = false;
    newlines = 0;
    out.push_back(c);
  }
  std::string out;
  bool pendingSpace = false;
  int newlines = 0;
};

}  // namespace

std::string htmlToText(std::string_view html) {
  TextBuilder builder;
  bool preformatted = false;
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      if (html.compare(i, 4, "<!--") == 0) {
        const std::size_t close = html.find("-->", i + 4);
        i = close == std::string_view::npos ? html.size() : close + 3;
        continue;
      }
      const std::size_t close = html.find('>', i + 1);
      if (close == std::string_view::npos) {
        break;  // an unfinished tag at the end shows nothing
      }
      std::size_t nameBegin = i + 1;
      const bool closing = nameBegin < close && html[nameBegin] == '/';
      if (closing) {
        ++nameBegin;
      }
      std::size_t nameEnd = nameBegin;
      while (nameEnd < close &&
             (std::isalnum(static_cast<unsigned char>(html[nameEnd])) != 0)) {
        ++nameEnd;
      }
      const std::string_view name = html.substr(nameBegin, nameEnd - nameBegin);
      i = close + 1;
      if (!closing && (equalsIgnoringCase(name, "script") ||
                       equalsIgnoringCase(name, "style") ||
                       equalsIgnoringCase(name, "head"))) {
        // Their content is code or metadata, not text to read.
        const std::string end = "</" + std::string(name);
        const std::size_t endTag = findIgnoringCase(html, end, i);
        if (endTag == std::string_view::npos) {
          break;
        }
        const std::size_t endClose = html.find('>', endTag);
        i = endClose == std::string_view::npos ? html.size() : endClose + 1;
        continue;
      }
      if (equalsIgnoringCase(name, "pre")) {
        preformatted = !closing;
      }
      if (equalsIgnoringCase(name, "td") || equalsIgnoringCase(name, "th")) {
        builder.text(" ", false);
        continue;
      }
      switch (breakFor(name)) {
        case Break::Line:
          builder.lineBreak();
          break;
        case Break::Block:
          builder.blockBreak();
          break;
        case Break::Paragraph:
          builder.paragraphBreak();
          break;
        case Break::None:
          break;
      }
      if (!closing && equalsIgnoringCase(name, "li")) {
        builder.text("- ", true);
      }
      continue;
    }
    if (c == '&') {
      const std::size_t semicolon = html.find(';', i + 1);
      if (semicolon != std::string_view::npos && semicolon - i <= 10) {
        const std::string_view entity = html.substr(i + 1, semicolon - i - 1);
        char32_t cp = 0;
        if (!entity.empty() && entity[0] == '#') {
          const bool hex =
              entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
          std::uint32_t value = 0;
          bool digits = entity.size() > (hex ? 2u : 1u);
          for (std::size_t k = hex ? 2 : 1; k < entity.size() && digits; ++k) {
            const int d =
                std::isdigit(static_cast<unsigned char>(entity[k]))
                    ? entity[k] - '0'
                : hex && std::isxdigit(static_cast<unsigned char>(entity[k]))
                    ? std::tolower(entity[k]) - 'a' + 10
                    : -1;
            digits = d >= 0;
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            if (value > 0x10FFFF) {
              value = 0xFFFD;
              break;
            }
          }
          cp = digits ? (value == 0 ? 0xFFFD : value) : 0;
        } else {
          cp = namedEntity(entity);
        }
        if (cp != 0) {
          builder.character(cp);
          i = semicolon + 1;
          continue;
        }
      }
    }
    // Plain text up to the next markup character.
    std::size_t next = html.find_first_of("<&", i + 1);
    if (next == std::string_view::npos) {
      next = html.size();
    }
    builder.text(html.substr(i, next - i), preformatted);
    i = next;
  }
  return builder.finish();
}

}  // namespace kivcli
