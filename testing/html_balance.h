// Whether generated HTML closes every element it opens, in order: what the
// writer meant, before any parser mends it. For HTML that this project
// writes (attribute values quoted, text escaped), not for any HTML.

#ifndef KIVMSG_TESTING_HTML_BALANCE_H_
#define KIVMSG_TESTING_HTML_BALANCE_H_

#include <string_view>

namespace kivtest {

bool tagsBalance(std::string_view html);

}  // namespace kivtest

#endif  // KIVMSG_TESTING_HTML_BALANCE_H_
