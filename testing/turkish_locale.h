// Switches the process into a Turkish locale for as long as it lives. There
// the C library's case mapping is not ASCII's: tolower('I') is 'I' in
// tr_TR.UTF-8, so "MIME" and "mime" no longer fold to one word. Code that
// folds by the locale shows it at once; a library inside a program (Python
// sets the user's locale) must fold by ASCII. Test machines seldom have the
// locale installed, so it is compiled with localedef into a temporary
// folder.

#ifndef KIVMSG_TESTING_TURKISH_LOCALE_H_
#define KIVMSG_TESTING_TURKISH_LOCALE_H_

#include <string>

namespace kivtest {

class TurkishLocale {
 public:
  TurkishLocale();
  ~TurkishLocale();
  TurkishLocale(const TurkishLocale&) = delete;
  TurkishLocale& operator=(const TurkishLocale&) = delete;

  // False, with nothing switched, where the locale could not be made (no
  // localedef, or no locale sources: Debian's package `locales`).
  bool available = false;

 private:
  std::string folder;
  std::string previousLocale;
  bool switchedLocale = false;
  bool switchedLocPath = false;
  bool hadLocPath = false;
  std::string previousLocPath;
};

}  // namespace kivtest

#endif  // KIVMSG_TESTING_TURKISH_LOCALE_H_
