// The RTF control words that the body conversion acts on, and what each
// means to it; every other word is Other. Private to convert/.

#ifndef KIVMSG_CONVERT_RTFWORDS_H_
#define KIVMSG_CONVERT_RTFWORDS_H_

#include <cstdint>
#include <string_view>

namespace kivconvert {

// The control words that the conversion acts on. Everything else is
// Other, which does nothing but end a run of text.
enum class Word : std::uint8_t {
  Other,
  Ansi,
  AnsiCodePage,
  Mac,
  Pc,
  Pca,
  DefaultFont,
  Font,
  Plain,
  Hidden,
  HtmlRtf,
  UnicodeSkip,
  Unicode,
  FontTable,
  Field,
  FieldInstruction,
  HtmlTag,
  Charset,
  CodePage,
  FieldResult,  // \fldrslt: where a field's shown result begins
  Skipped,      // a destination whose content is never body text
  Text,         // a word that stands for text
};

struct WordInfo {
  std::string_view name;
  Word word;
  // For Text: what the word means in body text, and inside an \htmltag
  // group, where the encapsulation allows only a few (empty: ignored).
  std::string_view text = {};
  std::string_view tag = {};
};

// The entry of `word`, or the one of Word::Other for a word the conversion
// does not act on.
const WordInfo& lookUp(std::string_view word);

// \par and \tab: most of the words of RTF made from HTML, known by their
// letters alone where they do what they mean (see the converter's
// controlWord).
extern const WordInfo kParWord;
extern const WordInfo kTabWord;

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_RTFWORDS_H_
