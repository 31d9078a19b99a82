// The parameters of a part's Content-Type and Content-Disposition (a file
// name above all) written so that every reader decodes them: GMime splits a
// long RFC 2231 value wherever a line fills, inside a character's UTF-8
// sequence too, and readers that decode each piece on its own (Python's
// email package among them) then lose the character.

#ifndef KIVMSG_MIME_MIMEPARAMS_H_
#define KIVMSG_MIME_MIMEPARAMS_H_

#include <string>
#include <string_view>

#include <gmime/gmime.h>

namespace kivmime {

// `name=value` as a header writes it: a token as it is, other printable
// ASCII quoted; a value with any other character, or too long for a line,
// in RFC 2231's extended form, percent-encoded UTF-8, in pieces
// (`name*0*=utf-8''...;` newline, tab, `name*1*=...`) each of which ends on
// a whole character. `value` must be valid UTF-8.
std::string parameterText(std::string_view name, std::string_view value);

// Writes the part's Content-Type and Content-Disposition headers anew with
// parameterText(), their values and parameters as GMime holds them. Call
// it once the part's type and disposition are final: GMime writes a header
// afresh whenever its parameters change.
void rewriteParameterHeaders(GMimeObject* part);

}  // namespace kivmime

#endif  // KIVMSG_MIME_MIMEPARAMS_H_
