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

// The address of a HYPERLINK field worth showing after its result: one a
// reader can follow elsewhere (a \l switch makes it a place in the
// document itself). Empty for every other field.
std::string_view hyperlinkAddress(std::string_view instruction) {
  instruction = trimmed(instruction);
  if (!startsWithIgnoringAsciiCase(instruction, "hyperlink")) {
    return std::string_view();
  }
  instruction = trimmed(instruction.substr(9));
  if (instruction.empty() || instruction[0] == '\\') {
    return std::string_view();
  }
  std::string_view address;
  if (instruction[0] == '"') {
    const std::size_t close = instruction.find('"', 1);
    address = instruction.substr(1, close == std::string_view::npos
                                        ? std::string_view::npos
                                        : close - 1);
  } else {
    // Switches follow after white space; writers separate them with tabs
    // as well as spaces.
    address = instruction.substr(0, instruction.find_first_of(" \t\r\n"));
  }
  return isShownAddress(address) ? address : std::string_view();
}

}  // namespace

std::string_view linkToShow(const Field& field, std::string_view text) {
  const std::string_view address = hyperlinkAddress(field.instruction);
  if (address.empty() || field.resultStart > text.size()) {
    return std::string_view();
  }
  const std::string_view words = trimmed(text.substr(field.resultStart));
  return wordsSayAddress(words, address) ? std::string_view() : address;
}

}  // namespace kivconvert
