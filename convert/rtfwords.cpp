#include "convert/rtfwords.h"

#include <cstring>
#include <iterator>

namespace kivconvert {
namespace {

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
    {"fldrslt", Word::FieldResult},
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

// The words that are most of those in RTF made from HTML; their places in
// kWords are checked here.
constexpr std::size_t kParEntry = 19;
constexpr std::size_t kTabEntry = 25;
static_assert(kWords[kParEntry].name == "par");
static_assert(kWords[kTabEntry].name == "tab");

}  // namespace

const WordInfo kParWord = kWords[kParEntry];
const WordInfo kTabWord = kWords[kTabEntry];

const WordInfo& lookUp(std::string_view word) {
  static const WordTable kTable;
  return kTable.find(word);
}

}  // namespace kivconvert
