#include "cli/inputs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "message/ascii.h"

namespace kivcli {
namespace {

namespace fs = std::filesystem;

bool hasMessageExtension(const fs::path& path) {
  return kivmsg::equalsIgnoringAsciiCase(path.extension().string(), ".msg");
}

void walkFolder(const std::string& folder, Inputs& inputs) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    inputs.errors.push_back(folder + ": not a folder");
    return;
  }
  std::vector<std::string> found;
  fs::recursive_directory_iterator it(
      folder, fs::directory_options::skip_permission_denied, ec);
  const fs::recursive_directory_iterator end;
  while (!ec && it != end) {
    std::error_code typeError;
    if (hasMessageExtension(it->path()) && it->is_regular_file(typeError)) {
      found.push_back(it->path().string());
    }
    it.increment(ec);
  }
  if (ec) {
    inputs.errors.push_back(folder + ": " + ec.message());
  }
  std::sort(found.begin(), found.end());
  inputs.files.insert(inputs.files.end(), found.begin(), found.end());
}

}  // namespace

std::vector<std::string> splitList(const std::string& text, bool nulSeparated) {
  std::vector<std::string> names;
  const char separator = nulSeparated ? '\0' : '\n';
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find(separator, begin);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string name = text.substr(begin, end - begin);
    if (!nulSeparated && !name.empty() && name.back() == '\r') {
      name.pop_back();
    }
    if (!name.empty()) {
      names.push_back(std::move(name));
    }
    begin = end + 1;
  }
  return names;
}

Inputs gatherInputs(const InputOptions& options, std::istream& standardInput) {
  Inputs inputs;
  inputs.files = options.files;
  for (const std::string& folder : options.folders) {
    walkFolder(folder, inputs);
  }
  for (const std::string& list : options.lists) {
    std::string text;
    if (list == "-") {
      text.assign(std::istreambuf_iterator<char>(standardInput),
                  std::istreambuf_iterator<char>());
    } else {
      std::ifstream file(list, std::ios::binary);
      if (!file) {
        inputs.errors.push_back(list + ": cannot read the list of files");
        continue;
      }
      text.assign(std::istreambuf_iterator<char>(file),
                  std::istreambuf_iterator<char>());
    }
    for (std::string& name : splitList(text, options.nulSeparated)) {
      inputs.files.push_back(std::move(name));
    }
  }
  return inputs;
}

}  // namespace kivcli
