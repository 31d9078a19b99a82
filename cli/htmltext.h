// Readable text from an HTML body, for showing a message that has no plain
// text body: tags dropped, blocks on lines of their own, entities decoded.
// Not a browser: the aim is a fair reading of mail, in linear time.

#ifndef KIVMSG_CLI_HTMLTEXT_H_
#define KIVMSG_CLI_HTMLTEXT_H_

#include <string>
#include <string_view>

namespace kivcli {

// `html` is UTF-8; so is the result.
std::string htmlToText(std::string_view html);

}  // namespace kivcli

#endif  // KIVMSG_CLI_HTMLTEXT_H_
