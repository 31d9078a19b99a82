// The elements of an HTML document as the parser builds them, in document
// order, for tests that check what a page holds rather than how it is
// spelled.

#ifndef KIVMSG_TESTS_CONVERT_HTML_QUERY_H_
#define KIVMSG_TESTS_CONVERT_HTML_QUERY_H_

#include <map>
#include <string>
#include <vector>

namespace converttest {

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // all the text inside it, as the parser decoded it
  int depth = 0;     // 0 for <html>
};

std::vector<Element> elementsOf(const std::string& html);

// The first element named `name`; a test fails when there is none.
Element firstNamed(const std::vector<Element>& elements,
                   const std::string& name);

}  // namespace converttest

#endif  // KIVMSG_TESTS_CONVERT_HTML_QUERY_H_
