// Style sheets that fetch nothing: every address replaced, however the CSS
// spells it, and nothing else of the sheet changed.

#include "convert/css.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kivconvert {
namespace {

TEST(RewriteCss, ReplacesEveryAddress) {
  struct Case {
    const char* what;
    const char* css;
    const char* expected;
    std::vector<std::string> addresses;  // as the resolver was asked
  };
  const Case cases[] = {
      {"unquoted",
       "a{background:url(http://x/a.png)}",
       "a{background:url(\"data:,\")}",
       {"http://x/a.png"}},
      {"quoted, with spaces",
       "b{background: url( 'cid:a' ) }",
       "b{background: url(\"data:image/png;base64,QQ==\") }",
       {"cid:a"}},
      {"any case",
       "c{background:URL(\"x\")}",
       "c{background:url(\"data:,\")}",
       {"x"}},
      {"escaped name",
       "d{background:u\\72l(x)} e{background:\\75 rl(y)}",
       "d{background:url(\"data:,\")} e{background:url(\"data:,\")}",
       {"x", "y"}},
      {"escapes in the address",
       "f{background:url(http\\3a //x/\\61)}",
       "f{background:url(\"data:,\")}",
       {"http://x/a"}},
      {"strings of image-set",
       "g{background:image-set(\"a.png\" 1x, url(b) 2x)}",
       "g{background:image-set(\"data:,\" 1x, url(\"data:,\") 2x)}",
       {"a.png", "b"}},
      {"custom properties", "h{--bg:url(z)}", "h{--bg:url(\"data:,\")}", {"z"}},
      {"fonts",
       "@font-face{src:url(f.woff) format(\"woff\")}",
       "@font-face{src:url(\"data:,\") format(\"woff\")}",
       {"f.woff"}},
      {"an address that does not close",
       "i{background:url(x",
       "i{background:url(\"data:,\")",
       {"x"}},
      {"strings and comments are not addresses",
       "j{content:\"url(x)\"} /* url(y) */ k{font-family:'url(z)'}",
       "j{content:\"url(x)\"} /* url(y) */ k{font-family:'url(z)'}",
       {}},
      {"comment markers of old mail stay",
       "<!-- p.MsoNormal{margin:0} -->",
       "<!-- p.MsoNormal{margin:0} -->",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    const std::string got = rewriteCss(c.css, [&](std::string_view url) {
      asked.emplace_back(url);
      return url == "cid:a" ? std::string("data:image/png;base64,QQ==")
                            : std::string();
    });
    EXPECT_EQ(c.expected, got);
    EXPECT_EQ(c.addresses, asked);
  }
}

TEST(RewriteCss, DropsImports) {
  const auto none = [](std::string_view) { return std::string(); };
  struct Case {
    const char* css;
    const char* expected;
  };
  const Case cases[] = {
      {"@import url(x.css); p{color:red}", " p{color:red}"},
      {"@import \"x.css\";p{}", "p{}"},
      {"@IMPORT 'a;b.css' screen;p{}", "p{}"},
      {"@\\69mport url(\"x;\");p{}", "p{}"},
      {"@media print{p{}}", "@media print{p{}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css);
    EXPECT_EQ(c.expected, rewriteCss(c.css, none));
  }
}

TEST(RewriteCss, WritesTheReplacementSoItCannotBreakOut) {
  const std::string got = rewriteCss(
      "a{background:url(x)}",
      [](std::string_view) { return std::string("a\"b'c\\d<e\nf"); });
  EXPECT_EQ("a{background:url(\"a\\22 b\\27 c\\5c d\\3c e\\0a f\")}", got);
}

}  // namespace
}  // namespace kivconvert
