// Fuzz target: one input as the decompressed RTF of a body, converted to
// HTML (convert/rtfhtml.h) and rendered as plain text by the same walker.
// Checked: the HTML is valid UTF-8 and closes every element it opens, and
// both outputs stay in proportion to the input (pictures, the one part
// that grows, by at most 4/3 of their bytes).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "convert/codec.h"
#include "convert/rtfbody.h"
#include "convert/rtfhtml.h"
#include "testing/html_balance.h"

namespace {

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view rtf(reinterpret_cast<const char*>(data), size);
  const kivconvert::RtfHtml html = kivconvert::htmlFromRtf(rtf);
  check(kivconvert::isValidUtf8(html.html));
  check(kivtest::tagsBalance(html.html));
  check(html.html.size() <= 40 * size + 256);
  const kivconvert::RtfBody text = kivconvert::bodyFromRtf(rtf);
  check(kivconvert::isValidUtf8(text.text));
  check(text.text.size() <= 3 * size + 64);
  return 0;
}
