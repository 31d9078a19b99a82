// Which code page a message's 8-bit texts were written in. Writers store
// 8-bit strings in the ANSI code page of the machine or the message: the
// message code page where they record one, else the ANSI page of the
// message's locale; writers that made the message from MIME leave only the
// charset of its headers. The internet code page names the charset of the
// HTML body, and of the text body where an 8-bit page can hold it.

#ifndef KIVMSG_MESSAGE_CODE_PAGE_RULES_H_
#define KIVMSG_MESSAGE_CODE_PAGE_RULES_H_

#include <cstdint>
#include <string_view>

namespace kivmsg {

// The ANSI code page of a Windows locale (an LCID; the sort bits above the
// language are ignored); 0 for a locale that has none (Unicode-only ones:
// Hindi, Georgian, Armenian, ...) or that is unknown.
std::uint32_t ansiCodePageOfLocale(std::uint32_t lcid);

// The Windows code page of a MIME charset name, in any case; 0 for a name
// this library does not know, and for UTF-16 and UTF-32, which no 8-bit
// text is in.
std::uint32_t codePageOfCharset(std::string_view name);

// The charset parameter of the Content-Type field in the first header block
// of `headers`; empty where there is none. Reads no further than that block.
std::string_view contentTypeCharset(std::string_view headers);

// What a page that labels internet content decodes as: browsers and mail
// readers read text labelled ISO-8859-1 or US-ASCII as windows-1252, and
// ISO-8859-9 as windows-1254, since writers label their ANSI text so.
std::uint32_t labelledCodePage(std::uint32_t codePage);

// The page an 8-bit text body is in, given the internet code page 3FDE (0:
// none) and the page of the message's strings. A 7-bit page cannot have
// been stored as such: an ISO-2022 text body is stored in the 8-bit page of
// its script, and a body labelled UTF-8, UTF-7 or US-ASCII in the
// strings' page.
std::uint32_t textBodyCodePage(std::uint32_t internetCodePage,
                               std::uint32_t stringsCodePage);

// Whether `codePage` can be the page of stored 8-bit strings at all (not
// UTF-16 or UTF-32, not a number no code page has).
bool isEightBitCodePage(std::uint32_t codePage);

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_CODE_PAGE_RULES_H_
