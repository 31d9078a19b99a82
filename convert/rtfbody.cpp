#include "convert/rtfbody.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "convert/codec.h"
#include "convert/htmltext.h"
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

// Eight bytes at a time, the last eight overlapping the others, and a
// short run in two or three loads: most runs of text are ASCII, and a
// loop over the bytes left over would end at a place no predictor knows.
bool allAscii(std::string_view bytes) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  if (n >= 8) {
    std::uint64_t all = 0;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      std::uint64_t v;
      std::memcpy(&v, p + i, sizeof v);
      all |= v;
    }
    std::uint64_t last;
    std::memcpy(&last, p + n - 8, sizeof last);
    return ((all | last) & 0x8080808080808080ull) == 0;
  }
  if (n >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, p, sizeof first);
    std::memcpy(&last, p + n - 4, sizeof last);
    return ((first | last) & 0x80808080u) == 0;
  }
  if (n == 0) {
    return true;
  }
  // One to three bytes: the first, the middle and the last are all.
  return ((p[0] | p[n / 2] | p[n - 1]) & 0x80) == 0;
}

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
  Skipped,  // a destination whose content is never body text
  Text,     // a word that stands for text
};

struct WordInfo {
  std::string_view name;
  Word word;
  // For Text: what the word means in body text, and inside an \htmltag
  // group, where the encapsulation allows only a few (empty: ignored).
  std::string_view text = {};
  std::string_view tag = {};
};

// Skipped are the groups whose content is never body text, though they
// carry no \*: the document's tables, metadata, pictures, headers and
// footers, field codes (fldinst too, where no field is read), object data,
// index and footnote text.
constexpr WordInfo kWords[] = {
    {"", Word::Other},
    {"ansi", Word::Ansi},
    {"ansicpg", Word::AnsiCodePage},
    {"mac", Word::Mac},
    {"pc", Word::Pc},
    {"pca", Word::Pca},
    {"deff", Word::DefaultFont},
    {"f", Word::Font},
    {"plain", Word::Plain},
    {"v", Word::Hidden},
    {"htmlrtf", Word::HtmlRtf},
    {"uc", Word::UnicodeSkip},
    {"u", Word::Unicode},
    {"fonttbl", Word::FontTable},
    {"field", Word::Field},
    {"fldinst", Word::FieldInstruction},
    {"htmltag", Word::HtmlTag},
    {"fcharset", Word::Charset},
    {"cpg", Word::CodePage},
    {"par", Word::Text, "\r\n", "\r\n"},
    {"line", Word::Text, "\r\n", {}},
    {"sect", Word::Text, "\r\n", {}},
    {"page", Word::Text, "\r\n", {}},
    {"row", Word::Text, "\r\n", {}},
    {"nestrow", Word::Text, "\r\n", {}},
    {"tab", Word::Text, "\t", "\t"},
    {"cell", Word::Text, "\t", {}},
    {"nestcell", Word::Text, "\t", {}},
    {"emdash", Word::Text, "\xE2\x80\x94", "\xE2\x80\x94"},
    {"endash", Word::Text, "\xE2\x80\x93", "\xE2\x80\x93"},
    {"bullet", Word::Text, "\xE2\x80\xA2", "\xE2\x80\xA2"},
    {"lquote", Word::Text, "\xE2\x80\x98", "\xE2\x80\x98"},
    {"rquote", Word::Text, "\xE2\x80\x99", "\xE2\x80\x99"},
    {"ldblquote", Word::Text, "\xE2\x80\x9C", "\xE2\x80\x9C"},
    {"rdblquote", Word::Text, "\xE2\x80\x9D", "\xE2\x80\x9D"},
    {"emspace", Word::Text, "\xE2\x80\x83", {}},
    {"enspace", Word::Text, "\xE2\x80\x82", {}},
    {"qmspace", Word::Text, "\xE2\x80\x85", {}},
    {"zwj", Word::Text, "\xE2\x80\x8D", {}},
    {"zwnj", Word::Text, "\xE2\x80\x8C", {}},
    {"ltrmark", Word::Text, "\xE2\x80\x8E", {}},
    {"rtlmark", Word::Text, "\xE2\x80\x8F", {}},
    {"aftncn", Word::Skipped},
    {"aftnsep", Word::Skipped},
    {"aftnsepc", Word::Skipped},
    {"annotation", Word::Skipped},
    {"atnauthor", Word::Skipped},
    {"atndate", Word::Skipped},
    {"atnicn", Word::Skipped},
    {"atnid", Word::Skipped},
    {"atnparent", Word::Skipped},
    {"atnref", Word::Skipped},
    {"atntime", Word::Skipped},
    {"atrfend", Word::Skipped},
    {"atrfstart", Word::Skipped},
    {"author", Word::Skipped},
    {"buptim", Word::Skipped},
    {"colortbl", Word::Skipped},
    {"comment", Word::Skipped},
    {"creatim", Word::Skipped},
    {"do", Word::Skipped},
    {"doccomm", Word::Skipped},
    {"docvar", Word::Skipped},
    {"falt", Word::Skipped},
    {"footer", Word::Skipped},
    {"footerf", Word::Skipped},
    {"footerl", Word::Skipped},
    {"footerr", Word::Skipped},
    {"footnote", Word::Skipped},
    {"ftncn", Word::Skipped},
    {"ftnsep", Word::Skipped},
    {"ftnsepc", Word::Skipped},
    {"header", Word::Skipped},
    {"headerf", Word::Skipped},
    {"headerl", Word::Skipped},
    {"headerr", Word::Skipped},
    {"info", Word::Skipped},
    {"keywords", Word::Skipped},
    {"listtable", Word::Skipped},
    {"listoverridetable", Word::Skipped},
    {"nonshppict", Word::Skipped},
    {"objalias", Word::Skipped},
    {"objclass", Word::Skipped},
    {"objdata", Word::Skipped},
    {"objname", Word::Skipped},
    {"objsect", Word::Skipped},
    {"objtime", Word::Skipped},
    {"operator", Word::Skipped},
    {"pict", Word::Skipped},
    {"pn", Word::Skipped},
    {"pntxta", Word::Skipped},
    {"pntxtb", Word::Skipped},
    {"printim", Word::Skipped},
    {"private", Word::Skipped},
    {"revtbl", Word::Skipped},
    {"revtim", Word::Skipped},
    {"rxe", Word::Skipped},
    {"shpinst", Word::Skipped},
    {"stylesheet", Word::Skipped},
    {"subject", Word::Skipped},
    {"tc", Word::Skipped},
    {"template", Word::Skipped},
    {"title", Word::Skipped},
    {"txe", Word::Skipped},
    {"userprops", Word::Skipped},
    {"xe", Word::Skipped},
    {"xmlnstbl", Word::Skipped},
    {"rsidtbl", Word::Skipped},
    {"themedata", Word::Skipped},
    {"colorschememapping", Word::Skipped},
    {"datastore", Word::Skipped},
    {"latentstyles", Word::Skipped},
    {"generator", Word::Skipped},
    {"pgdsctbl", Word::Skipped},
    {"filetbl", Word::Skipped},
};

// A control word as two numbers that hold all of its letters when it has
// sixteen or fewer (two loads that overlap, no loop), and its length.
struct WordKey {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::size_t size = 0;

  WordKey() = default;
  explicit WordKey(std::string_view w) : size(w.size()) {
    if (w.size() >= 8) {
      std::memcpy(&head, w.data(), 8);
      std::memcpy(&tail, w.data() + w.size() - 8, 8);
    } else if (w.size() >= 4) {
      std::uint32_t first;
      std::uint32_t last;
      std::memcpy(&first, w.data(), 4);
      std::memcpy(&last, w.data() + w.size() - 4, 4);
      head = first;
      tail = last;
    } else if (!w.empty()) {
      head = static_cast<unsigned char>(w[0]) |
             std::uint64_t(static_cast<unsigned char>(w[w.size() / 2])) << 8 |
             std::uint64_t(static_cast<unsigned char>(w[w.size() - 1])) << 16;
    }
  }
  bool operator==(const WordKey& other) const {
    return head == other.head && tail == other.tail && size == other.size;
  }
  // Longer words have letters in neither number.
  bool whole() const { return size <= 16; }
};

// A control word's entry in kWords, found by open addressing on its key:
// most words in a document are a few common ones, and a lookup costs a
// multiply and one comparison of keys.
class WordTable {
 public:
  WordTable() {
    for (std::size_t i = 1; i < std::size(kWords); ++i) {
      keys[i] = WordKey(kWords[i].name);
      std::size_t slot = hash(keys[i]);
      while (slots[slot] != 0) {
        slot = (slot + 1) % kSlots;
      }
      slots[slot] = static_cast<std::uint8_t>(i);
    }
  }

  const WordInfo& find(std::string_view word) const {
    const WordKey key(word);
    for (std::size_t slot = hash(key);; slot = (slot + 1) % kSlots) {
      const std::uint8_t index = slots[slot];
      if (index == 0 ||
          (keys[index] == key && (key.whole() || kWords[index].name == word))) {
        return kWords[index];
      }
    }
  }

 private:
  static constexpr std::size_t kSlots = 512;  // a quarter full at most
  static_assert(std::size(kWords) <= kSlots / 4);

  static std::size_t hash(const WordKey& key) {
    const std::uint64_t mixed = (key.head * 0x9E3779B97F4A7C15ull) ^
                                (key.tail * 0xC2B2AE3D27D4EB4Full) ^ key.size;
    return static_cast<std::size_t>(mixed >> 55) % kSlots;
  }

  // Small enough to stay in the nearest cache beside the document.
  std::uint8_t slots[kSlots] = {};  // into kWords; 0 for an empty slot
  WordKey keys[std::size(kWords)];  // of each word in kWords
};

// The words that are most of those in RTF made from HTML, known by their
// letters alone where they do what they mean (see controlWord); their
// places in kWords are checked here.
constexpr std::size_t kParEntry = 19;
constexpr std::size_t kTabEntry = 25;
static_assert(kWords[kParEntry].name == "par");
static_assert(kWords[kTabEntry].name == "tab");

const WordInfo& lookUp(std::string_view word) {
  static const WordTable kTable;
  return kTable.find(word);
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
  if (!startsWithIgnoringAsciiCase(instruction, "hyperlink")) {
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
    // Switches follow after white space; writers separate them with tabs
    // as well as spaces.
    address = instruction.substr(0, instruction.find_first_of(" \t\r\n"));
  }
  return isShownAddress(address) ? address : std::string_view();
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
    RtfReader input(rtf);
    reader = &input;
    while (input.step(*this)) {
    }
    reader = nullptr;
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

 public:
  // What the reader hands over, token by token; false stops it. While the
  // fallback text of a \uN is being skipped, each token is swallowed:
  // group marks end the fallback early, as readers do, and a run of text
  // gives up only as many bytes as are left.
  bool groupStart() {
    fallbackLeft = 0;
    openGroup();
    opened = true;
    // Most groups of RTF made from HTML are tags. What \* and \htmltag do,
    // at once: neither is a fallback character (the group ended any), and
    // the group's start left nothing pending.
    if (reader->skip("\\*\\htmltag")) {
      GroupState& s = state();
      if (s.destination != Destination::Skip) {
        s.starred = false;
        s.destination =
            mode == RtfBodyKind::FromHtml && s.destination == Destination::Text
                ? Destination::HtmlTag
                : Destination::Skip;
      }
      // And most tags are one run of text.
      std::string_view run;
      bool ascii;
      if (reader->textRunThenGroupEnd(run, ascii)) {
        bytes(run, ascii);
        return groupEnd();
      }
    }
    return true;
  }

  bool groupEnd() {
    fallbackLeft = 0;
    closeGroup();
    // Once the document's group has closed, what follows is not RTF.
    return !(opened && groups.size() == 1);
  }

  bool controlWord(std::string_view word, bool hasParameter,
                   std::int32_t parameter) {
    // \htmlrtf, \par and \tab, most of the words of RTF made from HTML,
    // in text or a tag with nothing before them that changes what they do
    // (a fallback to skip, a \*): what actOnWord would do, found at once.
    GroupState& s = state();
    if (fallbackLeft == 0 && !s.starred &&
        (s.destination == Destination::Text ||
         s.destination == Destination::HtmlTag)) {
      if (word == "htmlrtf") {
        flush();
        s.htmlrtf = !(hasParameter && parameter == 0);
        return true;
      }
      if (word == "par") {
        flush();
        textWord(kWords[kParEntry]);
        return true;
      }
      if (word == "tab") {
        flush();
        textWord(kWords[kTabEntry]);
        return true;
      }
    }
    if (!swallowed()) {
      actOnWord(word, hasParameter, parameter);
    }
    return true;
  }

  bool controlSymbol(char symbol) {
    if (!swallowed()) {
      actOnSymbol(symbol);
    }
    return true;
  }

  bool hexByte(unsigned char byte) {
    if (!swallowed()) {
      bytes(std::string_view(reinterpret_cast<const char*>(&byte), 1));
    }
    return true;
  }

  // `ascii`: the run has no byte above 0x7F (false: it may have).
  bool text(std::string_view run, bool ascii) {
    if (fallbackLeft > 0) {
      const std::size_t n = std::min<std::size_t>(fallbackLeft, run.size());
      run.remove_prefix(n);
      fallbackLeft -= static_cast<std::uint32_t>(n);
      if (run.empty()) {
        return true;
      }
    }
    bytes(run, ascii);
    return true;
  }

  bool binary(std::string_view) {
    swallowed();
    return true;
  }

 private:
  // A token other than text or a group mark: one fallback character.
  bool swallowed() {
    if (fallbackLeft == 0) {
      return false;
    }
    --fallbackLeft;
    return true;
  }

  void openGroup() {
    flush();
    if (groups.size() > kMaxRtfGroupDepth) {
      ++overflow;
      overflowSeen = true;
      return;
    }
    // Copied where it goes, then changed there: a copy changed on the
    // way was stored, changed in two bytes and loaded again whole, which
    // the processor cannot forward from its stores.
    groups.push_back(state());  // a vector may be given its own element
    GroupState& child = groups.back();
    child.starred = false;
    child.field = false;
  }

  void closeGroup() {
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
    if (wordsSayAddress(words, address)) {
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

  // Out of the reader's loop: the words that come here are the rare
  // ones, and inlined, this made the loop call controlWord() instead.
  [[gnu::noinline]] void actOnWord(std::string_view word, bool hasParameter,
                                   std::int32_t parameter) {
    flush();
    GroupState& s = state();
    if (s.destination == Destination::Skip) {
      return;
    }
    const WordInfo& info = lookUp(word);
    if (s.starred) {
      s.starred = false;
      if (info.word == Word::FieldInstruction && readsFieldInstruction()) {
        s.destination = Destination::FieldInstruction;
        return;
      }
      s.destination = mode == RtfBodyKind::FromHtml &&
                              info.word == Word::HtmlTag &&
                              s.destination == Destination::Text
                          ? Destination::HtmlTag
                          : Destination::Skip;
      return;
    }
    if (s.destination == Destination::FieldInstruction) {
      return;
    }
    if (s.destination == Destination::FontTable) {
      fontTableWord(info.word, parameter);
      return;
    }
    // Words that set state, wherever they stand.
    switch (info.word) {
      case Word::AnsiCodePage:
        if (validCodePage(parameter)) {
          documentCodePage = static_cast<std::uint32_t>(parameter);
        }
        return;
      case Word::Ansi:
        documentCodePage = 1252;
        return;
      case Word::Mac:
        documentCodePage = 10000;
        return;
      case Word::Pc:
        documentCodePage = 437;
        return;
      case Word::Pca:
        documentCodePage = 850;
        return;
      case Word::DefaultFont:
        defaultFont = parameter;
        return;
      case Word::Font:
        s.font = parameter;
        return;
      case Word::Plain:
        s.font = -1;
        s.hidden = false;
        return;
      case Word::Hidden:
        s.hidden = !(hasParameter && parameter == 0);
        return;
      case Word::HtmlRtf:
        s.htmlrtf = !(hasParameter && parameter == 0);
        return;
      case Word::UnicodeSkip:
        s.unicodeSkip = static_cast<std::uint32_t>(std::max(0, parameter));
        return;
      case Word::Unicode: {
        // The parameter is a signed 16-bit number; larger ones are damage.
        std::int32_t value = parameter;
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
      case Word::FontTable:
        s.destination = Destination::FontTable;
        return;
      case Word::Field:
        if (mode != RtfBodyKind::FromHtml &&
            s.destination == Destination::Text && !s.field && overflow == 0) {
          s.field = true;
          fields.push_back(Field{body.text.size(), std::string()});
        }
        return;
      case Word::FieldInstruction:
        if (readsFieldInstruction()) {
          s.destination = Destination::FieldInstruction;
          return;
        }
        [[fallthrough]];
      case Word::Skipped:
        if (s.destination == Destination::Text) {
          s.destination = Destination::Skip;
        }
        return;
      case Word::Text:
        textWord(info);
        return;
      case Word::Other:
      case Word::HtmlTag:
      case Word::Charset:
      case Word::CodePage:
        return;
    }
  }

  // A word that stands for text, where it stands.
  void textWord(const WordInfo& info) {
    if (emitting()) {
      const std::string_view text =
          state().destination == Destination::HtmlTag ? info.tag : info.text;
      if (!text.empty()) {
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

  void fontTableWord(Word word, std::int32_t parameter) {
    lastLookup.valid = false;  // the table may change under it
    if (word == Word::Font) {
      if (fonts.size() < kMaxRtfFonts || fonts.count(parameter) != 0) {
        fontEntry = parameter;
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
    if (word == Word::Charset) {
      entry->second.charset = parameter;
    } else if (word == Word::CodePage) {
      entry->second.codePage = parameter;
    }
  }

  void actOnSymbol(char symbol) {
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
  // \'hh escapes is decoded whole. `ascii` says the run is known to have
  // no byte above 0x7F; without it, the run is looked at.
  void bytes(std::string_view run, bool ascii = false) {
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
    if (pending.empty() && asciiCompatibleCached(codePage) &&
        (ascii || allAscii(run))) {
      resolveHigh();
      body.text.append(run);
      return;
    }
    pendingCodePage = codePage;
    pending.append(run);
  }

  // Asked for each run of text, mostly of the same code page as the last.
  bool asciiCompatibleCached(std::uint32_t codePage) {
    if (codePage != asciiCheck.codePage) {
      asciiCheck = {codePage, codePageKeepsAscii(codePage)};
    }
    return asciiCheck.compatible;
  }

  // Called before nearly every token: the test stays inline.
  void flush() {
    if (!pending.empty()) {
      decodePending();
    }
  }

  void decodePending() {
    resolveHigh();
    body.text += decodeCodePage(decodingPage(pendingCodePage), pending);
    pending.clear();
  }

  // At most three bytes: one at a time costs less than a call to append.
  void utf8(std::string_view text) {
    flush();
    resolveHigh();
    for (const char c : text) {
      body.text.push_back(c);
    }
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

  // The page a run of `codePage` is decoded in: itself, or the document's
  // once the document has used kMaxRtfCodePages others. Each page keeps a
  // decoder in the thread's set (decodeCodePage), and the same few come
  // back message after message.
  std::uint32_t decodingPage(std::uint32_t codePage) {
    if (std::find(codePagesUsed.begin(), codePagesUsed.end(), codePage) !=
        codePagesUsed.end()) {
      return codePage;
    }
    if (codePagesUsed.size() >= kMaxRtfCodePages &&
        codePage != documentCodePage) {
      return decodingPage(documentCodePage);
    }
    codePagesUsed.push_back(codePage);
    return codePage;
  }

  std::string_view rtf;
  RtfReader* reader = nullptr;  // while run() reads
  RtfBodyKind mode;
  RtfBody body;
  std::vector<GroupState> groups;
  std::size_t overflow = 0;  // groups opened past the depth limit
  bool overflowSeen = false;
  bool opened = false;  // the document's group has begun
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
  struct AsciiCheck {
    std::uint32_t codePage = 0;  // no code page is 0
    bool compatible = false;
  };
  AsciiCheck asciiCheck;
  bool fontsDropped = false;
  std::vector<Field> fields;  // open fields, innermost last
  std::string pending;
  std::uint32_t pendingCodePage = kDefaultCodePage;
  char32_t pendingHigh = 0;
  std::vector<std::uint32_t> codePagesUsed;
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
