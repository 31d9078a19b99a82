#include "convert/rtfbody.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "convert/codec.h"
#include "convert/limits.h"
#include "convert/rtfreader.h"

namespace kivconvert {
namespace {

// The header must name the encapsulation within its first ten tokens; a
// \fromhtml deeper in the document is not a declaration.
constexpr int kHeaderTokens = 10;

constexpr char32_t kReplacement = 0xFFFD;

// The code page that a font table's \fcharsetN means. 0 is ANSI (1252 by
// definition), 1 asks for the document's own code page; the symbol set is
// read as 1252, which puts its bullet at least near the right glyph.
std::uint32_t codePageForCharset(std::int32_t charset,
                                 std::uint32_t documentCodePage) {
  switch (charset) {
    case 0:
    case 2:
      return 1252;
    case 77:
      return 10000;
    case 78:
      return 10001;
    case 79:
      return 10003;
    case 80:
      return 10008;
    case 81:
      return 10002;
    case 128:
      return 932;
    case 129:
      return 949;
    case 130:
      return 1361;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    case 254:
      return 437;
    case 255:
      return 850;
    default:
      return documentCodePage;
  }
}

bool validCodePage(std::int32_t codePage) {
  return codePage > 0 && codePage <= 65535;
}

// Code pages in which a byte below 0x80 is always that ASCII character, so
// a run of such bytes needs no decoder. The others (UTF-7, UTF-16, the
// ISO-2022 family, HZ, EBCDIC) go through iconv whatever they hold.
bool asciiCompatible(std::uint32_t codePage) {
  return codePage == 437 || (codePage >= 737 && codePage <= 869) ||
         codePage == 874 || codePage == 932 || codePage == 936 ||
         codePage == 949 || codePage == 950 ||
         (codePage >= 1250 && codePage <= 1258) || codePage == 1361 ||
         (codePage >= 10000 && codePage <= 10082) || codePage == 20127 ||
         codePage == 20866 || codePage == 21866 ||
         (codePage >= 28591 && codePage <= 28606) || codePage == 51932 ||
         codePage == 51936 || codePage == 51949 || codePage == 54936 ||
         codePage == 65001;
}

// Eight bytes at a time: most runs of text are ASCII and long.
bool allAscii(std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t v;
    std::memcpy(&v, bytes.data() + i, sizeof v);
    if ((v & 0x8080808080808080ull) != 0) {
      return false;
    }
  }
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
      return false;
    }
  }
  return true;
}

// The first letters and lengths that the words of a set have, so that a
// control word that could not be in it (most of them) is told so without
// being hashed. Control words are letters only.
class WordShapes {
 public:
  void add(std::string_view w) {
    lengths[index(w)] |= std::uint64_t(1) << w.size();
  }
  bool mayHold(std::string_view w) const {
    return !w.empty() && w.size() < 64 &&
           (lengths[index(w)] >> w.size() & 1) != 0;
  }

 private:
  static std::size_t index(std::string_view w) {
    return static_cast<unsigned char>(w[0]) & 0x3F;
  }
  std::uint64_t lengths[64] = {};
};

// Groups whose content is never body text, though they carry no \*: the
// document's tables, metadata, pictures, headers and footers, field codes,
// object data, index and footnote text.
bool isSkippedDestination(std::string_view word) {
  static const std::unordered_set<std::string_view> kSkipped = {
      "aftncn",     "aftnsep",      "aftnsepc",
      "annotation", "atnauthor",    "atndate",
      "atnicn",     "atnid",        "atnparent",
      "atnref",     "atntime",      "atrfend",
      "atrfstart",  "author",       "buptim",
      "colortbl",   "comment",      "creatim",
      "do",         "doccomm",      "docvar",
      "falt",       "fldinst",      "footer",
      "footerf",    "footerl",      "footerr",
      "footnote",   "ftncn",        "ftnsep",
      "ftnsepc",    "header",       "headerf",
      "headerl",    "headerr",      "info",
      "keywords",   "listtable",    "listoverridetable",
      "nonshppict", "objalias",     "objclass",
      "objdata",    "objname",      "objsect",
      "objtime",    "operator",     "pict",
      "pn",         "pntxta",       "pntxtb",
      "printim",    "private",      "revtbl",
      "revtim",     "rxe",          "shpinst",
      "stylesheet", "subject",      "tc",
      "template",   "title",        "txe",
      "userprops",  "xe",           "xmlnstbl",
      "rsidtbl",    "themedata",    "colorschememapping",
      "datastore",  "latentstyles", "generator",
      "pgdsctbl",   "filetbl",
  };
  static const WordShapes kShapes = [] {
    WordShapes shapes;
    for (const std::string_view w : kSkipped) {
      shapes.add(w);
    }
    return shapes;
  }();
  return kShapes.mayHold(word) && kSkipped.count(word) != 0;
}

// Control words that stand for text in the body. `tag` is what they mean
// inside an \htmltag group, where the encapsulation allows only a few;
// nullptr there means the word is ignored.
struct TextWord {
  const char* text;
  const char* tag;
};

const TextWord* textWord(std::string_view word) {
  static const std::unordered_map<std::string_view, TextWord> kWords = {
      {"par", {"\r\n", "\r\n"}},
      {"line", {"\r\n", nullptr}},
      {"sect", {"\r\n", nullptr}},
      {"page", {"\r\n", nullptr}},
      {"row", {"\r\n", nullptr}},
      {"nestrow", {"\r\n", nullptr}},
      {"tab", {"\t", "\t"}},
      {"cell", {"\t", nullptr}},
      {"nestcell", {"\t", nullptr}},
      {"emdash", {"\xE2\x80\x94", "\xE2\x80\x94"}},
      {"endash", {"\xE2\x80\x93", "\xE2\x80\x93"}},
      {"bullet", {"\xE2\x80\xA2", "\xE2\x80\xA2"}},
      {"lquote", {"\xE2\x80\x98", "\xE2\x80\x98"}},
      {"rquote", {"\xE2\x80\x99", "\xE2\x80\x99"}},
      {"ldblquote", {"\xE2\x80\x9C", "\xE2\x80\x9C"}},
      {"rdblquote", {"\xE2\x80\x9D", "\xE2\x80\x9D"}},
      {"emspace", {"\xE2\x80\x83", nullptr}},
      {"enspace", {"\xE2\x80\x82", nullptr}},
      {"qmspace", {"\xE2\x80\x85", nullptr}},
      {"zwj", {"\xE2\x80\x8D", nullptr}},
      {"zwnj", {"\xE2\x80\x8C", nullptr}},
      {"ltrmark", {"\xE2\x80\x8E", nullptr}},
      {"rtlmark", {"\xE2\x80\x8F", nullptr}},
  };
  static const WordShapes kShapes = [] {
    WordShapes shapes;
    for (const auto& entry : kWords) {
      shapes.add(entry.first);
    }
    return shapes;
  }();
  if (!kShapes.mayHold(word)) {
    return nullptr;
  }
  const auto found = kWords.find(word);
  return found == kWords.end() ? nullptr : &found->second;
}

enum class Destination : std::uint8_t {
  Text,              // body text
  Skip,              // nothing in it is shown
  FontTable,         // font numbers and their character sets
  HtmlTag,           // \*\htmltag: original HTML; \htmlrtf silences it too
  FieldInstruction,  // \fldinst, read for the address of a HYPERLINK
};

// What a group inherits from its parent and restores when it ends.
struct GroupState {
  Destination destination = Destination::Text;
  // RTF that was not in the original HTML. The encapsulation says nothing
  // is copied while it is on, and that includes \htmltag groups.
  bool htmlrtf = false;
  bool hidden = false;   // \v
  bool starred = false;  // after \*: the next control word is ignorable
  std::uint32_t unicodeSkip = 1;  // \ucN: fallback characters after \uN
  std::int32_t font = -1;         // -1: the document's default font
  bool field = false;             // the group of a \field, which ends the field
};

// A field being read: where its shown result began, and its instruction.
struct Field {
  std::size_t resultStart = 0;
  std::string instruction;
};

bool hasPrefixIgnoringCase(std::string_view s, std::string_view lowerPrefix) {
  if (s.size() < lowerPrefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    const char c = s[i] >= 'A' && s[i] <= 'Z' ? char(s[i] - 'A' + 'a') : s[i];
    if (c != lowerPrefix[i]) {
      return false;
    }
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\r' ||
                        s.front() == '\n' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' ||
                        s.back() == '\n' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// The address of a HYPERLINK field worth showing after its result: one a
// reader can follow elsewhere (a \l switch makes it a place in the
// document itself). Empty for every other field.
std::string_view hyperlinkAddress(std::string_view instruction) {
  instruction = trimmed(instruction);
  if (!hasPrefixIgnoringCase(instruction, "hyperlink")) {
    return std::string_view();
  }
  instruction = trimmed(instruction.substr(9));
  if (instruction.empty() || instruction[0] == '\\') {
    return std::string_view();
  }
  std::string_view address;
  if (instruction[0] == '"') {
    const std::size_t close = instruction.find('"', 1);
    address = instruction.substr(1, close == std::string_view::npos
                                        ? std::string_view::npos
                                        : close - 1);
  } else {
    address = instruction.substr(0, instruction.find(' '));
  }
  const bool followable = hasPrefixIgnoringCase(address, "http://") ||
                          hasPrefixIgnoringCase(address, "https://") ||
                          hasPrefixIgnoringCase(address, "mailto:") ||
                          hasPrefixIgnoringCase(address, "ftp://");
  return followable ? address : std::string_view();
}

struct FontEntry {
  std::int32_t charset = -1;
  std::int32_t codePage = 0;  // \cpgN, which wins over the character set
};

class Converter {
 public:
  Converter(std::string_view input, RtfBodyKind kind) : rtf(input), mode(kind) {
    body.kind = kind;
  }

  RtfBody run() {
    if (rtf.substr(0, 5) != "{\\rtf") {
      body.notes.push_back("the body does not begin with {\\rtf");
    }
    groups.push_back(GroupState());  // outside the document's own group
    // The text is rarely longer than the RTF it comes out of (raw 8-bit
    // text can be): grown by doubling, it was copied at every step.
    body.text.reserve(rtf.size());
    RtfReader reader(rtf);
    bool opened = false;
    for (;;) {
      RtfToken token = reader.next();
      if (token.kind == RtfToken::End) {
        break;
      }
      if (fallbackLeft > 0 && !consumeFallback(token)) {
        continue;
      }
      switch (token.kind) {
        case RtfToken::GroupStart:
          groupStart();
          opened = true;
          break;
        case RtfToken::GroupEnd:
          groupEnd();
          break;
        case RtfToken::ControlWord:
          controlWord(token);
          break;
        case RtfToken::ControlSymbol:
          controlSymbol(token.symbol);
          break;
        case RtfToken::HexByte:
          bytes(
              std::string_view(reinterpret_cast<const char*>(&token.byte), 1));
          break;
        case RtfToken::Text:
          bytes(token.text);
          break;
        case RtfToken::Binary:
        case RtfToken::End:
          break;
      }
      if (opened && groups.size() == 1) {
        break;  // the document's group has closed: what follows is not RTF
      }
    }
    flush();
    if (pendingHigh != 0) {
      appendUtf8(body.text, kReplacement);
    }
    if (groups.size() > 1) {
      body.notes.push_back("the RTF ends inside " +
                           std::to_string(groups.size() - 1 + overflow) +
                           " open groups");
    }
    if (overflowSeen) {
      body.notes.push_back("groups nested deeper than " +
                           std::to_string(kMaxRtfGroupDepth) +
                           " were read as part of their parent");
    }
    if (fontsDropped) {
      body.notes.push_back("fonts past the first " +
                           std::to_string(kMaxRtfFonts) +
                           " are read in the document's code page");
    }
    return std::move(body);
  }

 private:
  GroupState& state() { return groups.back(); }

  // A token met while the fallback text of a \uN is being skipped: false
  // when it is swallowed. Group marks end the fallback early, as readers
  // do; a run of text gives up only as many bytes as are left.
  bool consumeFallback(RtfToken& token) {
    if (token.kind == RtfToken::GroupStart ||
        token.kind == RtfToken::GroupEnd) {
      fallbackLeft = 0;
      return true;
    }
    if (token.kind == RtfToken::Text) {
      const std::size_t n =
          std::min<std::size_t>(fallbackLeft, token.text.size());
      token.text.remove_prefix(n);
      fallbackLeft -= static_cast<std::uint32_t>(n);
      return !token.text.empty();
    }
    --fallbackLeft;
    return false;
  }

  void groupStart() {
    flush();
    if (groups.size() > kMaxRtfGroupDepth) {
      ++overflow;
      overflowSeen = true;
      return;
    }
    GroupState child = state();
    child.starred = false;
    child.field = false;
    groups.push_back(child);
  }

  void groupEnd() {
    flush();
    if (overflow > 0) {
      --overflow;
      return;
    }
    if (groups.size() > 1) {
      const bool field = state().field;
      groups.pop_back();
      if (field) {
        endField();
      }
    }
  }

  // Plain text shows a link as its words; the address, which the field
  // instruction holds, follows them unless the words are the address.
  void endField() {
    if (fields.empty()) {
      return;
    }
    const Field field = std::move(fields.back());
    fields.pop_back();
    const std::string_view address = hyperlinkAddress(field.instruction);
    if (address.empty() || field.resultStart > body.text.size()) {
      return;
    }
    const std::string_view words =
        trimmed(std::string_view(body.text).substr(field.resultStart));
    if (words == address || (hasPrefixIgnoringCase(address, "mailto:") &&
                             words == address.substr(7))) {
      return;
    }
    resolveHigh();
    body.text += " <" + repairUtf8(address) + ">";
  }

  bool emitting() {
    const GroupState& s = state();
    switch (s.destination) {
      case Destination::HtmlTag:
        return !s.htmlrtf;
      case Destination::Text:
        return mode == RtfBodyKind::FromHtml ? !s.htmlrtf : !s.hidden;
      case Destination::Skip:
      case Destination::FontTable:
      case Destination::FieldInstruction:
        return false;
    }
    return false;
  }

  std::uint32_t currentCodePage() {
    const GroupState& s = state();
    if (s.destination == Destination::HtmlTag) {
      return documentCodePage;
    }
    const std::int32_t font = s.font < 0 ? defaultFont : s.font;
    // Asked for each run of text, mostly in the same font as the last.
    if (lastLookup.valid && lastLookup.font == font &&
        lastLookup.documentCodePage == documentCodePage) {
      return lastLookup.codePage;
    }
    std::uint32_t codePage = documentCodePage;
    const auto found = fonts.find(font);
    if (found != fonts.end()) {
      codePage =
          validCodePage(found->second.codePage)
              ? static_cast<std::uint32_t>(found->second.codePage)
              : codePageForCharset(found->second.charset, documentCodePage);
    }
    lastLookup = {true, font, documentCodePage, codePage};
    return codePage;
  }

  void controlWord(const RtfToken& token) {
    flush();
    GroupState& s = state();
    const std::string_view word = token.word;
    if (s.destination == Destination::Skip) {
      return;
    }
    if (s.starred) {
      s.starred = false;
      if (word == "fldinst" && readsFieldInstruction()) {
        s.destination = Destination::FieldInstruction;
        return;
      }
      s.destination = mode == RtfBodyKind::FromHtml && word == "htmltag" &&
                              s.destination == Destination::Text
                          ? Destination::HtmlTag
                          : Destination::Skip;
      return;
    }
    if (s.destination == Destination::FieldInstruction) {
      return;
    }
    if (s.destination == Destination::FontTable) {
      fontTableWord(token);
      return;
    }
    // Words that set state, wherever they stand.
    if (word == "ansicpg") {
      if (validCodePage(token.parameter)) {
        documentCodePage = static_cast<std::uint32_t>(token.parameter);
      }
      return;
    }
    if (word == "ansi" || word == "mac" || word == "pc" || word == "pca") {
      documentCodePage = word == "ansi"  ? 1252
                         : word == "mac" ? 10000
                         : word == "pc"  ? 437
                                         : 850;
      return;
    }
    if (word == "deff") {
      defaultFont = token.parameter;
      return;
    }
    if (word == "f") {
      s.font = token.parameter;
      return;
    }
    if (word == "plain") {
      s.font = -1;
      s.hidden = false;
      return;
    }
    if (word == "v") {
      s.hidden = !(token.hasParameter && token.parameter == 0);
      return;
    }
    if (word == "htmlrtf") {
      s.htmlrtf = !(token.hasParameter && token.parameter == 0);
      return;
    }
    if (word == "uc") {
      s.unicodeSkip = static_cast<std::uint32_t>(std::max(0, token.parameter));
      return;
    }
    if (word == "u") {
      // The parameter is a signed 16-bit number; larger ones are damage.
      std::int32_t value = token.parameter;
      if (value < 0) {
        value += 65536;
      }
      if (emitting()) {
        codePoint(value >= 0 && value <= 0xFFFF ? char32_t(value)
                                                : kReplacement);
      }
      fallbackLeft = s.unicodeSkip;
      return;
    }
    if (word == "fonttbl") {
      s.destination = Destination::FontTable;
      return;
    }
    if (word == "field" && mode != RtfBodyKind::FromHtml &&
        s.destination == Destination::Text && !s.field && overflow == 0) {
      s.field = true;
      fields.push_back(Field{body.text.size(), std::string()});
      return;
    }
    if (word == "fldinst" && readsFieldInstruction()) {
      s.destination = Destination::FieldInstruction;
      return;
    }
    if (s.destination == Destination::Text && isSkippedDestination(word)) {
      s.destination = Destination::Skip;
      return;
    }
    if (!emitting()) {
      return;
    }
    if (const TextWord* meaning = textWord(word)) {
      const char* text =
          s.destination == Destination::HtmlTag ? meaning->tag : meaning->text;
      if (text != nullptr) {
        utf8(text);
      }
    }
  }

  // A field's instruction is read in plain text, for the field that the
  // current group belongs to.
  bool readsFieldInstruction() {
    return mode != RtfBodyKind::FromHtml &&
           state().destination == Destination::Text && !fields.empty();
  }

  void fontTableWord(const RtfToken& token) {
    lastLookup.valid = false;  // the table may change under it
    if (token.word == "f") {
      if (fonts.size() < kMaxRtfFonts || fonts.count(token.parameter) != 0) {
        fontEntry = token.parameter;
        fonts[fontEntry];
      } else {
        fontEntry = -1;
        fontsDropped = true;
      }
      return;
    }
    const auto entry = fonts.find(fontEntry);
    if (entry == fonts.end()) {
      return;
    }
    if (token.word == "fcharset") {
      entry->second.charset = token.parameter;
    } else if (token.word == "cpg") {
      entry->second.codePage = token.parameter;
    }
  }

  void controlSymbol(char symbol) {
    flush();
    GroupState& s = state();
    if (s.destination == Destination::Skip) {
      return;
    }
    if (symbol == '*') {
      s.starred = true;
      return;
    }
    if (!emitting()) {
      return;
    }
    const bool tag = s.destination == Destination::HtmlTag;
    switch (symbol) {
      case '\\':
      case '{':
      case '}':
        bytes(std::string_view(&symbol, 1));
        break;
      case '~':
        utf8("\xC2\xA0");
        break;
      case '_':
        // Inside a tag it stands for &shy;, in text for a hyphen that
        // does not break.
        utf8(tag ? "\xC2\xAD" : "\xE2\x80\x91");
        break;
      case '\n':
        utf8("\r\n");  // a backslash before a line end is \par
        break;
      default:
        break;  // \- (optional hyphen), \| and \: show nothing
    }
  }

  // Bytes of text in the current code page. They wait in `pending` until
  // something else arrives, so that a double-byte character written as two
  // \'hh escapes is decoded whole.
  void bytes(std::string_view run) {
    if (state().destination == Destination::FieldInstruction) {
      fields.back().instruction.append(run);
      return;
    }
    if (!emitting()) {
      return;
    }
    const std::uint32_t codePage = currentCodePage();
    if (!pending.empty() && pendingCodePage != codePage) {
      flush();
    }
    if (pending.empty() && asciiCompatible(codePage) && allAscii(run)) {
      resolveHigh();
      body.text.append(run);
      return;
    }
    pendingCodePage = codePage;
    pending.append(run);
  }

  void flush() {
    if (pending.empty()) {
      return;
    }
    resolveHigh();
    body.text += decoderFor(pendingCodePage).decode(pending);
    pending.clear();
  }

  void utf8(const char* text) {
    flush();
    resolveHigh();
    body.text += text;
  }

  // A \uN character. A high surrogate waits for the low one that should
  // follow in the next \uN; alone, either becomes U+FFFD.
  void codePoint(char32_t c) {
    flush();
    if (c >= 0xDC00 && c <= 0xDFFF && pendingHigh != 0) {
      appendUtf8(body.text,
                 0x10000 + ((pendingHigh - 0xD800) << 10) + (c - 0xDC00));
      pendingHigh = 0;
      return;
    }
    resolveHigh();
    if (c >= 0xD800 && c <= 0xDBFF) {
      pendingHigh = c;
      return;
    }
    appendUtf8(body.text, c);  // a lone low surrogate becomes U+FFFD here
  }

  void resolveHigh() {
    if (pendingHigh != 0) {
      appendUtf8(body.text, kReplacement);
      pendingHigh = 0;
    }
  }

  CodePageDecoder& decoderFor(std::uint32_t codePage) {
    for (auto& entry : decoders) {
      if (entry.first == codePage) {
        return *entry.second;
      }
    }
    if (decoders.size() >= kMaxRtfCodePages && codePage != documentCodePage) {
      return decoderFor(documentCodePage);
    }
    decoders.emplace_back(codePage,
                          std::make_unique<CodePageDecoder>(codePage));
    return *decoders.back().second;
  }

  std::string_view rtf;
  RtfBodyKind mode;
  RtfBody body;
  std::vector<GroupState> groups;
  std::size_t overflow = 0;  // groups opened past the depth limit
  bool overflowSeen = false;
  std::uint32_t fallbackLeft = 0;
  std::uint32_t documentCodePage = kDefaultCodePage;
  std::int32_t defaultFont = -1;
  std::unordered_map<std::int32_t, FontEntry> fonts;
  std::int32_t fontEntry = -1;
  struct CodePageLookup {
    bool valid = false;
    std::int32_t font = 0;
    std::uint32_t documentCodePage = 0;
    std::uint32_t codePage = 0;
  };
  CodePageLookup lastLookup;
  bool fontsDropped = false;
  std::vector<Field> fields;  // open fields, innermost last
  std::string pending;
  std::uint32_t pendingCodePage = kDefaultCodePage;
  char32_t pendingHigh = 0;
  std::vector<std::pair<std::uint32_t, std::unique_ptr<CodePageDecoder>>>
      decoders;
};

}  // namespace

const char* describe(RtfBodyKind kind) {
  switch (kind) {
    case RtfBodyKind::FromHtml:
      return "html";
    case RtfBodyKind::FromText:
      return "text";
    case RtfBodyKind::Rendered:
      return "rendered";
  }
  return "rendered";
}

RtfBodyKind rtfBodyKind(std::string_view rtf) {
  RtfReader reader(rtf);
  for (int i = 0; i < kHeaderTokens; ++i) {
    const RtfToken token = reader.next();
    if (token.kind == RtfToken::End) {
      break;
    }
    if (token.kind != RtfToken::ControlWord) {
      continue;
    }
    if (token.word == "fromhtml" &&
        (!token.hasParameter || token.parameter == 1)) {
      return RtfBodyKind::FromHtml;
    }
    if (token.word == "fromtext") {
      return RtfBodyKind::FromText;
    }
  }
  return RtfBodyKind::Rendered;
}

RtfBody bodyFromRtf(std::string_view rtf) {
  return Converter(rtf, rtfBodyKind(rtf)).run();
}

}  // namespace kivconvert
