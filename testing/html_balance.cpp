#include "testing/html_balance.h"

#include <vector>

namespace kivtest {

bool tagsBalance(std::string_view html) {
  std::vector<std::string_view> open;
  for (std::size_t i = html.find('<'); i != std::string_view::npos;
       i = html.find('<', i + 1)) {
    const bool end = html.compare(i + 1, 1, "/") == 0;
    const std::size_t nameBegin = i + (end ? 2 : 1);
    const std::size_t nameEnd = html.find_first_of(" >", nameBegin);
    if (nameEnd == std::string_view::npos) {
      return false;
    }
    const std::string_view name = html.substr(nameBegin, nameEnd - nameBegin);
    // Past the tag, quoted values and all.
    std::size_t close = nameEnd;
    for (bool quoted = false; close < html.size(); ++close) {
      if (html[close] == '"') {
        quoted = !quoted;
      } else if (html[close] == '>' && !quoted) {
        break;
      }
    }
    if (close >= html.size()) {
      return false;
    }
    if (end) {
      if (open.empty() || open.back() != name) {
        return false;
      }
      open.pop_back();
    } else if (name != "br" && name != "img") {
      open.push_back(name);
    }
    i = close;
  }
  return open.empty();
}

}  // namespace kivtest
