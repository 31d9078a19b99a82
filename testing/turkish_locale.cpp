#include "testing/turkish_locale.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace kivtest {

namespace {

constexpr const char* kLocale = "tr_TR.UTF-8";

std::string quoted(const std::string& path) {
  std::string out = "'";
  for (char c : path) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

}  // namespace

TurkishLocale::TurkishLocale() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) {
    return;
  }
  std::string pattern = (base / "kivmsg-locale-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    return;
  }
  folder = name.data();
  const std::string target = folder + "/" + kLocale;
  // localedef exits 1 for mere warnings; the compiled locale is the test.
  const std::string command =
      "localedef -i tr_TR -f UTF-8 " + quoted(target) + " >/dev/null 2>&1";
  (void)std::system(command.c_str());
  if (!std::filesystem::exists(target + "/LC_CTYPE", ec)) {
    return;
  }
  previousLocale = std::setlocale(LC_ALL, nullptr);
  switchedLocPath = true;
  if (const char* locPath = std::getenv("LOCPATH")) {
    hadLocPath = true;
    previousLocPath = locPath;
  }
  ::setenv("LOCPATH", folder.c_str(), 1);
  switchedLocale = std::setlocale(LC_ALL, kLocale) != nullptr;
  // The point of the switch, checked: a locale whose mapping of 'I' is
  // ASCII's would let a fault pass.
  available = switchedLocale && std::tolower('I') != 'i';
}

TurkishLocale::~TurkishLocale() {
  if (switchedLocale) {
    std::setlocale(LC_ALL, previousLocale.c_str());
  }
  if (switchedLocPath && hadLocPath) {
    ::setenv("LOCPATH", previousLocPath.c_str(), 1);
  } else if (switchedLocPath) {
    ::unsetenv("LOCPATH");
  }
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
}

}  // namespace kivtest
