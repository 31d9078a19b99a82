// The layout of `kivmsg props --json`, checked key by key: what the schema
// allows and nothing else, each value of the form its type calls for.

#ifndef KIVMSG_TESTS_CLI_PROPS_FORMAT_H_
#define KIVMSG_TESTS_CLI_PROPS_FORMAT_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace clitest {

// Everything in `line` (one parsed line) that departs from the layout, one
// text each naming where; empty when it follows the layout exactly. An
// attachment's data property may be null (read only with --with-data).
std::vector<std::string> propsFormatErrors(const nlohmann::json& line);

}  // namespace clitest

#endif  // KIVMSG_TESTS_CLI_PROPS_FORMAT_H_
