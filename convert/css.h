// Style sheets of a message, rewritten so that they fetch nothing: every
// address in them (url(), the strings of image-set() and its kin) is
// replaced by what the caller makes of it, and @import rules are dropped.
// The CSS is read as its tokenizer reads it, escapes included, so that
// "u\72l(" is a url() here as it is in a browser.

#ifndef KIVMSG_CONVERT_CSS_H_
#define KIVMSG_CONVERT_CSS_H_

#include <functional>
#include <string>
#include <string_view>

namespace kivconvert {

// Given an address as the CSS spells it (escapes decoded), the address to
// write in its place; an empty answer writes "data:,", which is nothing.
using CssUrlResolver = std::function<std::string(std::string_view url)>;

std::string rewriteCss(std::string_view css, const CssUrlResolver& resolve);

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_CSS_H_
