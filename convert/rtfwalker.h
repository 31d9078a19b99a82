// The state machine that reads RTF for the body it stands for: groups and
// what they inherit, destinations, \uN fallbacks, hidden text, fields, the
// \htmltag groups of encapsulated HTML, and text in the code pages its
// fonts name. One walker serves two outputs: the plain-text rendering
// (Writer = PlainRendering, which adds nothing) and the HTML one, whose
// writer is told of formatting, structure and pictures as they come.
// Private to convert/.

#ifndef KIVMSG_CONVERT_RTFWALKER_H_
#define KIVMSG_CONVERT_RTFWALKER_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "convert/codec.h"
#include "convert/limits.h"
#include "convert/rtfbody.h"
#include "convert/rtffields.h"
#include "convert/rtffonts.h"
#include "convert/rtfreader.h"
#include "convert/rtftext.h"
#include "convert/rtfwords.h"

namespace kivconvert {

enum class Destination : std::uint8_t {
  Text,              // body text
  Skip,              // nothing in it is shown
  FontTable,         // font numbers and their character sets
  HtmlTag,           // \*\htmltag: original HTML; \htmlrtf silences it too
  FieldInstruction,  // \fldinst, read for the address of a HYPERLINK
  Captured,          // read by the writer: a picture, the colour table, ...
};

// The writer of the plain-text rendering: the walker's own text is all of
// it, and nothing is asked of the writer.
struct PlainRendering {
  static constexpr bool Html = false;
};

// What a starred destination is to a writer that reads more than text.
enum class Starred : std::uint8_t {
  Skip,     // nothing in it is shown
  Inherit,  // its content is read as the group around it is read
  Capture,  // the writer reads it (Destination::Captured)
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
  bool captured = false;          // the group that began a Captured destination
};

// Writer is PlainRendering, or a class with Html = true and the calls
// made under `if constexpr (Writer::Html)` below.
template <class Writer>
class RtfWalker {
 public:
  RtfWalker(std::string_view input, RtfBodyKind kind, Writer& to)
      : rtf(input), mode(kind), writer(to) {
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
    if constexpr (Writer::Html) {
      writer.attach(out, fonts, documentCodePage);
    }
    while (input.step(*this)) {
    }
    reader = nullptr;
    out.finish();
    if constexpr (Writer::Html) {
      writer.finish();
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
    if (fonts.dropped) {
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
        out.flush();
        s.htmlrtf = !(hasParameter && parameter == 0);
        return true;
      }
      if (word == "par") {
        out.flush();
        textWord(kParWord);
        return true;
      }
      if (word == "tab") {
        out.flush();
        textWord(kTabWord);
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

  bool binary(std::string_view data) {
    if (!swallowed()) {
      if constexpr (Writer::Html) {
        if (state().destination == Destination::Captured) {
          writer.capturedBinary(data);
        }
      }
    }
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
    out.flush();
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
    if constexpr (Writer::Html) {
      child.captured = false;
      writer.groupOpened();
    }
  }

  void closeGroup() {
    out.flush();
    if (overflow > 0) {
      --overflow;
      return;
    }
    if (groups.size() > 1) {
      const bool field = state().field;
      [[maybe_unused]] const bool captured = state().captured;
      groups.pop_back();
      if constexpr (Writer::Html) {
        if (captured) {
          writer.endCapture();
        }
        writer.groupClosed();
      }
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
    if constexpr (Writer::Html) {
      writer.endField(fields.size());
      return;
    }
    const std::string_view address = linkToShow(field, body.text);
    if (address.empty()) {
      return;
    }
    out.resolveHigh();
    out.text += " <" + repairUtf8(address) + ">";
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
      case Destination::Captured:
        return false;
    }
    return false;
  }

  std::uint32_t currentCodePage() {
    const GroupState& s = state();
    if (s.destination == Destination::HtmlTag) {
      return documentCodePage;
    }
    return fonts.codePage(s.font < 0 ? defaultFont : s.font, documentCodePage);
  }

  // Out of the reader's loop: the words that come here are the rare
  // ones, and inlined, this made the loop call controlWord() instead.
  [[gnu::noinline]] void actOnWord(std::string_view word, bool hasParameter,
                                   std::int32_t parameter) {
    out.flush();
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
      if constexpr (Writer::Html) {
        if (s.destination == Destination::Text) {
          switch (writer.starred(word)) {
            case Starred::Inherit:
              return;
            case Starred::Capture:
              capture(word);
              return;
            case Starred::Skip:
              break;
          }
        }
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
    if constexpr (Writer::Html) {
      if (s.destination == Destination::Captured) {
        writer.capturedWord(word, hasParameter, parameter);
        return;
      }
    }
    if (s.destination == Destination::FontTable) {
      fonts.tableWord(info.word, parameter);
      if constexpr (Writer::Html) {
        writer.fontTableWord(word, parameter);
      }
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
        if constexpr (Writer::Html) {
          writer.word(word, hasParameter, parameter);
        }
        return;
      case Word::Plain:
        s.font = -1;
        s.hidden = false;
        if constexpr (Writer::Html) {
          writer.word(word, hasParameter, parameter);
        }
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
          out.codePoint(value >= 0 && value <= 0xFFFF ? char32_t(value)
                                                      : kReplacement);
        }
        fallbackLeft = s.unicodeSkip;
        return;
      }
      case Word::FontTable:
        s.destination = Destination::FontTable;
        if constexpr (Writer::Html) {
          writer.fontTableWord(word, parameter);
        }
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
          if constexpr (Writer::Html) {
            if (writer.captures(word)) {
              capture(word);
              return;
            }
          }
          s.destination = Destination::Skip;
        }
        return;
      case Word::Text:
        textWord(info);
        return;
      case Word::FieldResult:
        if constexpr (Writer::Html) {
          if (s.destination == Destination::Text && !fields.empty() &&
              overflow == 0) {
            writer.fieldResult(fields.back().instruction, fields.size());
          }
        }
        return;
      case Word::Other:
        if constexpr (Writer::Html) {
          if (s.destination == Destination::Text) {
            writer.word(word, hasParameter, parameter);
          }
        }
        return;
      case Word::HtmlTag:
      case Word::Charset:
      case Word::CodePage:
        return;
    }
  }

  // The group of the current word becomes a destination the writer reads.
  void capture(std::string_view word) {
    const bool shown = emitting();
    GroupState& s = state();
    s.destination = Destination::Captured;
    s.captured = true;
    writer.beginCapture(word, shown);
  }

  // A word that stands for text, where it stands.
  void textWord(const WordInfo& info) {
    if (emitting()) {
      if constexpr (Writer::Html) {
        if (writer.structure(info.name)) {
          return;
        }
      }
      const std::string_view text =
          state().destination == Destination::HtmlTag ? info.tag : info.text;
      if (!text.empty()) {
        out.utf8(text);
      }
    }
  }

  // A field's instruction is read in plain text, for the field that the
  // current group belongs to.
  bool readsFieldInstruction() {
    return mode != RtfBodyKind::FromHtml &&
           state().destination == Destination::Text && !fields.empty();
  }

  void actOnSymbol(char symbol) {
    out.flush();
    GroupState& s = state();
    if (s.destination == Destination::Skip) {
      return;
    }
    if (symbol == '*') {
      s.starred = true;
      return;
    }
    // A field's switches are written with an escaped backslash
    // (HYPERLINK \\l "place").
    if (s.destination == Destination::FieldInstruction &&
        (symbol == '\\' || symbol == '{' || symbol == '}')) {
      bytes(std::string_view(&symbol, 1));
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
        out.utf8("\xC2\xA0");
        break;
      case '_':
        // Inside a tag it stands for &shy;, in text for a hyphen that
        // does not break.
        out.utf8(tag ? "\xC2\xAD" : "\xE2\x80\x91");
        break;
      case '\n':
        textWord(kParWord);  // a backslash before a line end is \par
        break;
      default:
        break;  // \- (optional hyphen), \| and \: show nothing
    }
  }

  // Bytes of text in the current code page, where the group shows text.
  // `ascii` says the run is known to have no byte above 0x7F; without it,
  // the run is looked at.
  void bytes(std::string_view run, bool ascii = false) {
    if (state().destination == Destination::FieldInstruction) {
      fields.back().instruction.append(run);
      return;
    }
    if constexpr (Writer::Html) {
      if (state().destination == Destination::Captured) {
        writer.capturedBytes(run);
        return;
      }
      if (state().destination == Destination::FontTable) {
        writer.fontTableBytes(run);
        return;
      }
    }
    if (!emitting()) {
      return;
    }
    out.bytes(run, currentCodePage(), documentCodePage, ascii);
  }

  std::string_view rtf;
  RtfReader* reader = nullptr;  // while run() reads
  RtfBodyKind mode;
  Writer& writer;
  RtfBody body;
  RtfText out{body.text};  // writes into `body`
  std::vector<GroupState> groups;
  std::size_t overflow = 0;  // groups opened past the depth limit
  bool overflowSeen = false;
  bool opened = false;  // the document's group has begun
  std::uint32_t fallbackLeft = 0;
  std::uint32_t documentCodePage = kDefaultCodePage;
  std::int32_t defaultFont = -1;
  RtfFonts fonts;
  std::vector<Field> fields;  // open fields, innermost last
};

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_RTFWALKER_H_
