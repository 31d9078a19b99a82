// The .msg files of a folder, for the tests that walk the corpus.

#ifndef KIVMSG_TESTING_MSG_FILES_H_
#define KIVMSG_TESTING_MSG_FILES_H_

#include <string>
#include <vector>

namespace kivtest {

// Their paths in name order, so that a test meets them the same way on
// every machine; none where the folder is missing.
std::vector<std::string> msgFilesIn(const std::string& folder);

}  // namespace kivtest

#endif  // KIVMSG_TESTING_MSG_FILES_H_
