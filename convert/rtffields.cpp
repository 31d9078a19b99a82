#include "convert/rtffields.h"

#include "convert/codec.h"
#include "convert/htmltext.h"

namespace kivconvert {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\r' ||
                        s.front() == '\n' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' ||
                        s.back() == '\n' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// One argument of a field instruction from the start of `rest` (after its
// white space): a quoted string or a word, which `rest` is moved past.
std::string_view nextArgument(std::string_view& rest) {
  rest = trimmed(rest);
  if (rest.empty()) {
    return rest;
  }
  std::string_view argument;
  if (rest[0] == '"') {
    const std::size_t close = rest.find('"', 1);
    argument =
        rest.substr(1, close == std::string_view::npos ? std::string_view::npos
                                                       : close - 1);
    rest = close == std::string_view::npos ? std::string_view()
                                           : rest.substr(close + 1);
  } else {
    // Switches follow after white space; writers separate them with tabs
    // as well as spaces.
    const std::size_t end = rest.find_first_of(" \t\r\n");
    argument = rest.substr(0, end);
    rest =
        end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return argument;
}

// What a HYPERLINK field points at: an address, a place in the document
// (its \l switch), or both. Neither for every other field.
struct Hyperlink {
  std::string_view address;
  std::string_view anchor;
};

Hyperlink hyperlinkOf(std::string_view instruction) {
  instruction = trimmed(instruction);
  Hyperlink link;
  if (!startsWithIgnoringAsciiCase(instruction, "hyperlink")) {
    return link;
  }
  std::string_view rest = instruction.substr(9);
  bool first = true;
  while (!trimmed(rest).empty()) {
    const bool quoted = trimmed(rest)[0] == '"';
    const std::string_view argument = nextArgument(rest);
    if (!quoted && argument == "\\l") {
      link.anchor = nextArgument(rest);
    } else if (!quoted && (argument == "\\o" || argument == "\\t")) {
      nextArgument(rest);  // a tip or a target frame, not shown
    } else if (first && (quoted || argument.empty() || argument[0] != '\\')) {
      link.address = argument;
    }
    first = false;
  }
  return link;
}

}  // namespace

std::string hyperlinkHref(std::string_view instruction) {
  const Hyperlink link = hyperlinkOf(instruction);
  const std::string_view address = trimmed(link.address);
  if (!address.empty() && !isShownAddress(address)) {
    return std::string();
  }
  std::string href(address);
  if (!link.anchor.empty()) {
    href += '#';
    href += link.anchor;
  }
  return repairUtf8(href);
}

std::string_view linkToShow(const Field& field, std::string_view text) {
  // A place in the document itself is no address to follow elsewhere.
  const std::string_view address = hyperlinkOf(field.instruction).address;
  if (address.empty() || !isShownAddress(address) ||
      field.resultStart > text.size()) {
    return std::string_view();
  }
  const std::string_view words = trimmed(text.substr(field.resultStart));
  return wordsSayAddress(words, address) ? std::string_view() : address;
}

}  // namespace kivconvert
