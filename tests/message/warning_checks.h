// What tests ask of the model's warnings: whether one of a kind says
// something, and their words; and how GoogleTest shows one in a failure
// ("size-mismatch: property 0070001F: ...").

#ifndef KIVMSG_TESTS_MESSAGE_WARNING_CHECKS_H_
#define KIVMSG_TESTS_MESSAGE_WARNING_CHECKS_H_

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "kivmsg/warning.h"

namespace kivmsg {

inline void PrintTo(const Warning& w, std::ostream* os) {
  *os << warningKindName(w.kind) << ": " << w.text;
}

}  // namespace kivmsg

namespace kivtest {

// Whether one of `warnings` is of `kind` and its words hold `text`.
inline bool says(const std::vector<kivmsg::Warning>& warnings,
                 kivmsg::WarningKind kind, const std::string& text) {
  return std::any_of(
      warnings.begin(), warnings.end(), [&](const kivmsg::Warning& w) {
        return w.kind == kind && w.text.find(text) != std::string::npos;
      });
}

inline std::vector<std::string> texts(
    const std::vector<kivmsg::Warning>& warnings) {
  std::vector<std::string> out;
  for (const kivmsg::Warning& w : warnings) {
    out.push_back(w.text);
  }
  return out;
}

}  // namespace kivtest

#endif  // KIVMSG_TESTS_MESSAGE_WARNING_CHECKS_H_
