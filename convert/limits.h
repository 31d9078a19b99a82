// The bounds that conversion (RTF, HTML, the page) puts on hostile input,
// each with its reason: work and memory stay in proportion to the input
// below them. The model's bounds are in message/limits.h, MIME's in
// mime/limits.h.

#ifndef KIVMSG_CONVERT_LIMITS_H_
#define KIVMSG_CONVERT_LIMITS_H_

#include <cstddef>

namespace kivconvert {

// Word nests RTF groups a few dozen deep (tables in tables, fields in
// fields); deeper groups are read as part of the group at this depth, so
// the state stack stays small whatever the file says.
constexpr std::size_t kMaxRtfGroupDepth = 1024;

// Real font tables hold tens of fonts; fonts past this count are read in the
// document's code page, so a table of a million entries costs nothing.
constexpr std::size_t kMaxRtfFonts = 1024;

// Real colour tables hold tens of colours; entries past this count are
// read as the default colour.
constexpr std::size_t kMaxRtfColours = 1024;

// RTF lists have nine levels; deeper levels are shown at the ninth.
constexpr std::size_t kMaxRtfListLevels = 9;

// Distinct code pages decoded at once in one RTF document (one iconv
// descriptor each); there are about twenty font character sets in all.
constexpr std::size_t kMaxRtfCodePages = 16;

// HTML tree construction rescans the open elements for many tags, so its
// cost grows with depth times tags. Browsers cap the tree at 512 levels;
// start tags that would nest deeper than this are read as text, which keeps
// parsing linear. Mail nests tables a few dozen deep at most.
constexpr std::size_t kMaxHtmlNesting = 256;

// An inline image is written into the page once per reference; a message
// could otherwise name one large image a million times. References past
// this count are dropped like a remote image.
constexpr std::size_t kMaxInlineUses = 8;

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_LIMITS_H_
