// RTF as HTML: the walker that renders its text (rtfwalker.h), with a
// writer that is told of formatting, structure and pictures as they come
// and wraps the walker's text in elements. Text is taken from the walker
// before every change, so that each piece is written in the formatting it
// was read in. Elements are opened only when text needs them and closed in
// the order they were opened, whatever the RTF's groups do.

#include "convert/rtfhtml.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/base64.h"
#include "convert/htmlescape.h"
#include "convert/limits.h"
#include "convert/rtffields.h"
#include "convert/rtfhtml_table.h"
#include "convert/rtfwalker.h"

namespace kivconvert {
namespace {

std::int32_t clampedTwips(std::int32_t twips) {
  return std::clamp(twips, -kMaxRtfTwips, kMaxRtfTwips);
}

enum class Underline : std::uint8_t {
  None,
  Solid,
  Dotted,
  Dashed,
  Double,
  Wavy
};

struct CharFormat {
  bool bold = false;
  bool italic = false;
  bool strike = false;
  bool caps = false;
  bool smallCaps = false;
  Underline underline = Underline::None;
  std::int8_t script = 0;       // -1 subscript, 1 superscript
  std::int32_t font = -1;       // -1: the document's default
  std::int32_t halfPoints = 0;  // \fsN; 0 where none was given
  std::int32_t colour = -1;     // into the colour table; -1 none
  std::int32_t background = -1;

  bool operator==(const CharFormat& o) const {
    return bold == o.bold && italic == o.italic && strike == o.strike &&
           caps == o.caps && smallCaps == o.smallCaps &&
           underline == o.underline && script == o.script && font == o.font &&
           halfPoints == o.halfPoints && colour == o.colour &&
           background == o.background;
  }
  bool operator!=(const CharFormat& o) const { return !(*this == o); }
};

enum class ListKind : std::uint8_t { Unknown, Bullets, Numbers };

struct ParaFormat {
  char align = 'l';  // l, c, r, j
  std::int32_t left = 0;
  std::int32_t right = 0;
  std::int32_t first = 0;  // the first line's indent past `left`
  std::int32_t before = 0;
  std::int32_t after = 0;
  bool inTable = false;
  std::int32_t listLevel = -1;  // -1: not a list item
  ListKind listKind = ListKind::Unknown;
};

// What a group restores when it ends.
struct Scope {
  CharFormat chars;
  ParaFormat para;
  bool marker = false;  // \listtext or \pntext: a list item's number
};

enum class Capture : std::uint8_t { None, Picture, Colours, ListNumbering };

struct Picture {
  bool shown = true;
  std::string format;          // "png", "jpeg", "emf", ...
  std::int32_t goalWidth = 0;  // twips
  std::int32_t goalHeight = 0;
  std::int32_t scaleX = 100;  // percent
  std::int32_t scaleY = 100;
  std::int32_t pixelWidth = 0;
  std::int32_t pixelHeight = 0;
  std::string bytes;
  int nibble = -1;  // the first hex digit of a byte, while the second waits
};

struct FontFace {
  std::string name;     // UTF-8
  const char* generic;  // a CSS generic family, or nullptr
};

// A CSS string's content: letters, digits, spaces and what is above ASCII
// as they are, everything else as an escape, so that no name can end the
// string, the declaration or the attribute around it.
void appendCssString(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_' ||
        u >= 0x80) {
      out += c;
    } else {
      out += '\\';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
      out += ' ';
    }
  }
}

bool isOn(bool hasParameter, std::int32_t parameter) {
  return !(hasParameter && parameter == 0);
}

class HtmlWriter {
 public:
  static constexpr bool Html = true;

  HtmlWriter(RtfHtml& result) : out(result) {}

  void attach(RtfText& walkerText, RtfFonts& fontTable,
              const std::uint32_t& documentPage) {
    text = &walkerText;
    fonts = &fontTable;
    documentCodePage = &documentPage;
  }

  void finish() {
    take(true);
    closeParagraph();
    if (table.active()) {
      endTable();
    }
    closeLists();
    if (pictureBytesDropped) {
      out.notes.push_back(
          "pictures' hex data had an odd number of digits; the last was "
          "dropped");
    }
  }

  void groupOpened() {
    take(false);
    scopes.push_back(scopes.back());
    scopes.back().marker = false;
  }

  void groupClosed() {
    take(false);
    if (scopes.back().marker) {
      markerHeld = true;
      markerEnd = text->text.size();
    }
    if (scopes.size() > 1) {
      scopes.pop_back();
    }
  }

  Starred starred(std::string_view word) {
    if (word == "shppict") {
      return Starred::Inherit;  // the picture Word made to be shown
    }
    return word == "pn" ? Starred::Capture : Starred::Skip;
  }

  bool captures(std::string_view word) {
    return word == "pict" || word == "colortbl" || word == "pn";
  }

  void beginCapture(std::string_view word, bool shown) {
    take(false);
    if (word == "pict") {
      capture = Capture::Picture;
      picture = Picture();
      picture.shown = shown;
    } else if (word == "colortbl") {
      capture = Capture::Colours;
      colours.clear();
      red = green = blue = -1;
    } else {
      capture = Capture::ListNumbering;
      numbering = ParaFormat();
      numbering.listLevel = 0;
    }
  }

  void capturedWord(std::string_view word, bool hasParameter,
                    std::int32_t parameter) {
    switch (capture) {
      case Capture::Picture:
        pictureWord(word, hasParameter, parameter);
        return;
      case Capture::Colours: {
        const std::int32_t value = std::clamp(parameter, 0, 255);
        if (word == "red") {
          red = value;
        } else if (word == "green") {
          green = value;
        } else if (word == "blue") {
          blue = value;
        }
        return;
      }
      case Capture::ListNumbering:
        numberingWord(word, parameter);
        return;
      case Capture::None:
        return;
    }
  }

  void capturedBytes(std::string_view run) {
    if (capture == Capture::Picture) {
      for (const char c : run) {
        const int digit = hexDigitValue(c);
        if (digit < 0) {
          continue;  // line ends and spaces between the digits
        }
        if (picture.nibble < 0) {
          picture.nibble = digit;
        } else {
          picture.bytes.push_back(
              static_cast<char>(picture.nibble * 16 + digit));
          picture.nibble = -1;
        }
      }
    } else if (capture == Capture::Colours) {
      for (const char c : run) {
        if (c == ';') {
          endColour();
        }
      }
    }
  }

  void capturedBinary(std::string_view data) {
    if (capture == Capture::Picture) {
      picture.bytes.append(data);
    }
  }

  void endCapture() {
    switch (capture) {
      case Capture::Picture:
        if (picture.nibble >= 0) {
          pictureBytesDropped = true;
        }
        if (picture.shown) {
          writePicture();
        }
        break;
      case Capture::ListNumbering:
        // It describes the paragraph of the group around it, which this
        // group's scope is about to give back.
        if (scopes.size() > 1) {
          ParaFormat& para = scopes[scopes.size() - 2].para;
          para.listLevel = numbering.listLevel;
          para.listKind = numbering.listKind;
        }
        break;
      case Capture::Colours:
      case Capture::None:
        break;
    }
    capture = Capture::None;
  }

  void fontTableWord(std::string_view word, std::int32_t parameter) {
    if (word == "f") {
      endFontName();
      fontEntry = parameter;
      fontGeneric = nullptr;
      fontName.clear();
      return;
    }
    static const std::unordered_map<std::string_view, const char*> kFamilies = {
        {"froman", "serif"},
        {"fswiss", "sans-serif"},
        {"fmodern", "monospace"},
        {"fscript", "cursive"},
        {"fdecor", "fantasy"}};
    const auto family = kFamilies.find(word);
    if (family != kFamilies.end()) {
      fontGeneric = family->second;
    }
  }

  void fontTableBytes(std::string_view run) {
    if (!fontEntry) {
      return;
    }
    const std::size_t end = run.find(';');
    // A name longer than this is no font's.
    constexpr std::size_t kMaxFontName = 128;
    const std::string_view name = run.substr(0, end);
    fontName.append(name.substr(
        0, std::min(name.size(),
                    kMaxFontName - std::min(kMaxFontName, fontName.size()))));
    if (end != std::string_view::npos) {
      endFontName();
    }
  }

  void word(std::string_view word, bool hasParameter, std::int32_t parameter) {
    take(false);
    CharFormat& chars = scopes.back().chars;
    ParaFormat& para = scopes.back().para;
    const bool on = isOn(hasParameter, parameter);
    const std::int32_t twips = clampedTwips(parameter);
    switch (wordAction(word)) {
      case Action::Bold:
        chars.bold = on;
        break;
      case Action::Italic:
        chars.italic = on;
        break;
      case Action::Strike:
        chars.strike = on;
        break;
      case Action::Caps:
        chars.caps = on;
        break;
      case Action::SmallCaps:
        chars.smallCaps = on;
        break;
      case Action::Underline:
        chars.underline = on ? underlineOf(word) : Underline::None;
        break;
      case Action::UnderlineNone:
        chars.underline = Underline::None;
        break;
      case Action::Subscript:
        chars.script = on ? -1 : 0;
        break;
      case Action::Superscript:
        chars.script = on ? 1 : 0;
        break;
      case Action::NoScript:
        chars.script = 0;
        break;
      case Action::Font:
        chars.font = parameter;
        break;
      case Action::FontSize:
        // Half-points; a point to five hundred is what a page can show.
        chars.halfPoints = hasParameter ? std::clamp(parameter, 2, 1000) : 0;
        break;
      case Action::Colour:
        chars.colour = parameter;
        break;
      case Action::Background:
        chars.background = parameter;
        break;
      case Action::Plain:
        chars = CharFormat();
        break;
      case Action::ParagraphDefaults:
        para = ParaFormat();
        break;
      case Action::AlignLeft:
        para.align = 'l';
        break;
      case Action::AlignCentre:
        para.align = 'c';
        break;
      case Action::AlignRight:
        para.align = 'r';
        break;
      case Action::Justify:
        para.align = 'j';
        break;
      case Action::LeftIndent:
        para.left = twips;
        break;
      case Action::RightIndent:
        para.right = twips;
        break;
      case Action::FirstIndent:
        para.first = twips;
        break;
      case Action::SpaceBefore:
        para.before = std::max(0, twips);
        break;
      case Action::SpaceAfter:
        para.after = std::max(0, twips);
        break;
      case Action::InTable:
        para.inTable = on;
        break;
      case Action::List:
        if (parameter > 0) {
          para.listLevel = std::max(para.listLevel, 0);
        }
        break;
      case Action::ListLevel:
        para.listLevel = std::clamp<std::int32_t>(
            parameter, 0, static_cast<std::int32_t>(kMaxRtfListLevels) - 1);
        break;
      case Action::ListMarker:
        scopes.back().marker = true;
        break;
      case Action::Table:
        table.rowWord(word, parameter);
        break;
      case Action::None:
        break;
    }
  }

  // Words that end or break a paragraph, a cell or a row; false for the
  // others, whose text the walker writes.
  bool structure(std::string_view word) {
    if (word == "par" || word == "sect" || word == "page") {
      take(true);
      if (!paragraphOpen) {
        openParagraph();
      }
      closeParagraph();
      return true;
    }
    if (word == "line") {
      take(true);
      beginContent();
      closeRun();
      *sink += "<br>";
      paragraphEmpty = false;
      return true;
    }
    if (word == "cell" || word == "nestcell") {
      take(true);
      closeParagraph();
      if (!table.active()) {
        startTable();
      }
      closeLists();
      table.endCell(cellHtml);
      return true;
    }
    if (word == "row" || word == "nestrow") {
      take(true);
      closeParagraph();
      if (table.active()) {
        closeLists();
        if (!cellHtml.empty()) {
          table.endCell(cellHtml);
        }
        table.endRow();
      }
      return true;
    }
    return false;
  }

  void fieldResult(const std::string& instruction, std::size_t depth) {
    take(false);
    if (linkDepth != 0) {
      return;  // links do not nest
    }
    linkHref = hyperlinkHref(instruction);
    if (!linkHref.empty()) {
      linkDepth = depth;
    }
  }

  void endField(std::size_t depthLeft) {
    take(false);
    if (linkDepth != 0 && linkDepth > depthLeft) {
      closeLink();
      linkDepth = 0;
    }
  }

 private:
  enum class Action : std::uint8_t {
    None,
    Bold,
    Italic,
    Strike,
    Caps,
    SmallCaps,
    Underline,
    UnderlineNone,
    Subscript,
    Superscript,
    NoScript,
    Font,
    FontSize,
    Colour,
    Background,
    Plain,
    ParagraphDefaults,
    AlignLeft,
    AlignCentre,
    AlignRight,
    Justify,
    LeftIndent,
    RightIndent,
    FirstIndent,
    SpaceBefore,
    SpaceAfter,
    InTable,
    List,
    ListLevel,
    ListMarker,
    Table,
  };

  static Action wordAction(std::string_view word) {
    static const std::unordered_map<std::string_view, Action> kActions = {
        {"b", Action::Bold},
        {"i", Action::Italic},
        {"strike", Action::Strike},
        {"striked", Action::Strike},
        {"caps", Action::Caps},
        {"scaps", Action::SmallCaps},
        {"ul", Action::Underline},
        {"ulw", Action::Underline},
        {"uld", Action::Underline},
        {"uldash", Action::Underline},
        {"uldashd", Action::Underline},
        {"uldashdd", Action::Underline},
        {"uldb", Action::Underline},
        {"ulth", Action::Underline},
        {"ulthd", Action::Underline},
        {"ulthdash", Action::Underline},
        {"ulwave", Action::Underline},
        {"ulhwave", Action::Underline},
        {"ululdbwave", Action::Underline},
        {"ulnone", Action::UnderlineNone},
        {"sub", Action::Subscript},
        {"super", Action::Superscript},
        {"nosupersub", Action::NoScript},
        {"f", Action::Font},
        {"fs", Action::FontSize},
        {"cf", Action::Colour},
        {"cb", Action::Background},
        {"highlight", Action::Background},
        {"plain", Action::Plain},
        {"pard", Action::ParagraphDefaults},
        {"ql", Action::AlignLeft},
        {"qc", Action::AlignCentre},
        {"qr", Action::AlignRight},
        {"qj", Action::Justify},
        {"li", Action::LeftIndent},
        {"lin", Action::LeftIndent},
        {"ri", Action::RightIndent},
        {"rin", Action::RightIndent},
        {"fi", Action::FirstIndent},
        {"sb", Action::SpaceBefore},
        {"sa", Action::SpaceAfter},
        {"intbl", Action::InTable},
        {"ls", Action::List},
        {"ilvl", Action::ListLevel},
        {"listtext", Action::ListMarker},
        {"pntext", Action::ListMarker},
        {"trowd", Action::Table},
        {"cellx", Action::Table},
        {"clmgf", Action::Table},
        {"clmrg", Action::Table},
        {"clvmgf", Action::Table},
        {"clvmrg", Action::Table},
        {"clbrdrt", Action::Table},
        {"clbrdrl", Action::Table},
        {"clbrdrb", Action::Table},
        {"clbrdrr", Action::Table},
        {"trbrdrt", Action::Table},
        {"trbrdrl", Action::Table},
        {"trbrdrb", Action::Table},
        {"trbrdrr", Action::Table},
        {"trbrdrh", Action::Table},
        {"trbrdrv", Action::Table},
        {"brdrs", Action::Table},
        {"brdrth", Action::Table},
        {"brdrsh", Action::Table},
        {"brdrdb", Action::Table},
        {"brdrdot", Action::Table},
        {"brdrdash", Action::Table},
        {"brdrhair", Action::Table},
        {"brdrtriple", Action::Table},
        {"brdrinset", Action::Table},
        {"brdroutset", Action::Table},
        {"brdrnone", Action::Table},
        {"brdrnil", Action::Table},
    };
    const auto found = kActions.find(word);
    return found == kActions.end() ? Action::None : found->second;
  }

  static Underline underlineOf(std::string_view word) {
    if (word == "uld") {
      return Underline::Dotted;
    }
    if (word.substr(0, 6) == "uldash" || word == "ulthdash") {
      return Underline::Dashed;
    }
    if (word == "uldb") {
      return Underline::Double;
    }
    if (word.find("wave") != std::string_view::npos) {
      return Underline::Wavy;
    }
    return Underline::Solid;
  }

  void numberingWord(std::string_view word, std::int32_t parameter) {
    if (word == "pnlvlblt") {
      numbering.listLevel = 0;
      numbering.listKind = ListKind::Bullets;
    } else if (word == "pnlvlbody") {
      numbering.listLevel = 0;
      numbering.listKind = ListKind::Numbers;
    } else if (word == "pnlvl") {
      numbering.listLevel = std::clamp<std::int32_t>(
          parameter - 1, 0, static_cast<std::int32_t>(kMaxRtfListLevels) - 1);
    } else if (word == "pndec" || word == "pnucltr" || word == "pnlcltr" ||
               word == "pnucrm" || word == "pnlcrm" || word == "pnord" ||
               word == "pncard" || word == "pnordt") {
      numbering.listKind = ListKind::Numbers;
    }
  }

  void endColour() {
    if (colours.size() < kMaxRtfColours) {
      std::string colour;
      if (red >= 0 || green >= 0 || blue >= 0) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x",
                      static_cast<unsigned>(std::max(red, 0)) & 0xFF,
                      static_cast<unsigned>(std::max(green, 0)) & 0xFF,
                      static_cast<unsigned>(std::max(blue, 0)) & 0xFF);
        colour = buffer;
      }
      colours.push_back(colour);  // empty: the automatic colour
    }
    red = green = blue = -1;
  }

  void endFontName() {
    if (!fontEntry || faces.size() >= kMaxRtfFonts) {
      fontEntry.reset();
      return;
    }
    std::string_view name = fontName;
    while (!name.empty() && name.front() == ' ') {
      name.remove_prefix(1);
    }
    while (!name.empty() && name.back() == ' ') {
      name.remove_suffix(1);
    }
    faces[*fontEntry] = FontFace{
        decodeCodePage(fonts->codePage(*fontEntry, *documentCodePage), name),
        fontGeneric};
    fontEntry.reset();
  }

  void pictureWord(std::string_view word, bool hasParameter,
                   std::int32_t parameter) {
    static const std::unordered_map<std::string_view, const char*> kFormats = {
        {"pngblip", "png"},   {"jpegblip", "jpeg"},          {"emfblip", "emf"},
        {"wmetafile", "wmf"}, {"dibitmap", "dib"},           {"wbitmap", "bmp"},
        {"macpict", "pict"},  {"pmmetafile", "os2-metafile"}};
    const auto format = kFormats.find(word);
    if (format != kFormats.end()) {
      picture.format = format->second;
      return;
    }
    const std::int32_t positive = hasParameter ? std::max(parameter, 0) : 0;
    if (word == "picwgoal") {
      picture.goalWidth = std::min(positive, kMaxRtfTwips);
    } else if (word == "pichgoal") {
      picture.goalHeight = std::min(positive, kMaxRtfTwips);
    } else if (word == "picscalex") {
      picture.scaleX = std::clamp(positive, 1, 1000);
    } else if (word == "picscaley") {
      picture.scaleY = std::clamp(positive, 1, 1000);
    } else if (word == "picw") {
      picture.pixelWidth = std::min(positive, 10000);
    } else if (word == "pich") {
      picture.pixelHeight = std::min(positive, 10000);
    }
  }

  static bool hasMagic(const std::string& bytes, std::string_view magic) {
    return bytes.compare(0, magic.size(), magic) == 0;
  }

  // One dimension of a picture as CSS: its goal in twips, scaled, or its
  // size in pixels.
  static void appendPictureSize(std::string& style, const char* property,
                                std::int32_t goal, std::int32_t scale,
                                std::int32_t pixels) {
    if (goal > 0) {
      style += property;
      appendPoints(style,
                   static_cast<std::int32_t>(std::int64_t(goal) * scale / 100));
      style += ';';
    } else if (pixels > 0) {
      style += property;
      style += std::to_string(pixels * scale / 100);
      style += "px;";
    }
  }

  void writePicture() {
    const bool png =
        picture.format == "png" && hasMagic(picture.bytes, "\x89PNG\r\n\x1A\n");
    const bool jpeg =
        picture.format == "jpeg" && hasMagic(picture.bytes, "\xFF\xD8\xFF");
    beginContent();
    closeRun();
    paragraphEmpty = false;
    if (png || jpeg) {
      std::string style;
      appendPictureSize(style, "width:", picture.goalWidth, picture.scaleX,
                        picture.pixelWidth);
      appendPictureSize(style, "height:", picture.goalHeight, picture.scaleY,
                        picture.pixelHeight);
      *sink += png ? "<img src=\"data:image/png;base64,"
                   : "<img src=\"data:image/jpeg;base64,";
      kivcommon::appendBase64(
          *sink, reinterpret_cast<const unsigned char*>(picture.bytes.data()),
          picture.bytes.size());
      *sink += "\" alt=\"\"";
      if (!style.empty()) {
        *sink += " style=\"";
        *sink += style;
        *sink += '"';
      }
      *sink += '>';
      return;
    }
    std::string format = picture.format.empty() ? "unknown" : picture.format;
    if (picture.format == "png" || picture.format == "jpeg") {
      out.notes.push_back("a picture said to be " + format +
                          " is not; it was left out");
    }
    out.picturesLeftOut.push_back(format);
    for (char& c : format) {
      c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    *sink += "<span class=\"kiv-picture-left-out\">[picture left out: ";
    *sink += format;
    *sink += "]</span>";
  }

  // The walker's text since the last call, written in the formatting it
  // was read in. A list item's number waits for the item's own text (the
  // paragraph it opens is described after it, by \pn); `force` writes it
  // anyway, where the item ends.
  void take(bool force) {
    std::string& all = text->text;
    if (taken == all.size() || (!force && inMarker())) {
      return;
    }
    if (markerHeld && !force && all.size() == markerEnd) {
      return;
    }
    markerHeld = false;
    beginContent();
    if (linkDepth != 0 && !linkOpen) {
      closeRun();
      *sink += "<a href=\"";
      appendEscapedAttribute(*sink, linkHref);
      *sink += "\">";
      linkOpen = true;
    }
    openRun(scopes.back().chars);
    appendEscapedText(*sink, std::string_view(all).substr(taken));
    taken = all.size();
    paragraphEmpty = false;
  }

  bool inMarker() const {
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
      if (scope->marker) {
        return true;
      }
    }
    return false;
  }

  void beginContent() {
    if (!paragraphOpen) {
      openParagraph();
    }
  }

  void openParagraph() {
    const ParaFormat& para = scopes.back().para;
    if (para.inTable && !table.active()) {
      startTable();
    } else if (!para.inTable && table.active()) {
      endTable();
    }
    if (para.listLevel >= 0) {
      ListKind kind = para.listKind;
      if (kind == ListKind::Unknown) {
        // The number the writer put before the text says which.
        const std::string_view pending =
            std::string_view(text->text).substr(taken);
        kind = !pending.empty() &&
                       std::isalnum(static_cast<unsigned char>(pending[0]))
                   ? ListKind::Numbers
                   : ListKind::Bullets;
      }
      openListItem(static_cast<std::size_t>(para.listLevel), kind);
    } else {
      closeLists();
    }
    *sink += "<p style=\"margin:";
    appendPoints(*sink, para.before);
    *sink += ' ';
    appendPoints(*sink, para.right);
    *sink += ' ';
    appendPoints(*sink, para.after);
    *sink += ' ';
    appendPoints(*sink, para.left);
    if (para.first != 0) {
      *sink += ";text-indent:";
      appendPoints(*sink, para.first);
    }
    switch (para.align) {
      case 'c':
        *sink += ";text-align:center";
        break;
      case 'r':
        *sink += ";text-align:right";
        break;
      case 'j':
        *sink += ";text-align:justify";
        break;
      default:
        break;
    }
    // RTF keeps every space and tab it holds.
    *sink += ";white-space:pre-wrap\">";
    paragraphOpen = true;
    paragraphEmpty = true;
  }

  void closeParagraph() {
    if (!paragraphOpen) {
      return;
    }
    closeRun();
    if (linkOpen) {
      *sink += "</a>";
      linkOpen = false;  // opened again where the link's text goes on
    }
    if (paragraphEmpty) {
      *sink += "<br>";  // an empty paragraph is a line of its own
    }
    *sink += "</p>";
    paragraphOpen = false;
  }

  void closeLink() {
    if (linkOpen) {
      closeRun();
      *sink += "</a>";
      linkOpen = false;
    }
  }

  // Lists show the numbers the RTF wrote (its \listtext), not the page's.
  void openListItem(std::size_t level, ListKind kind) {
    while (lists.size() > level + 1 ||
           (lists.size() == level + 1 && lists.back().kind != kind)) {
      closeList();
    }
    if (lists.size() == level + 1 && lists.back().itemOpen) {
      *sink += "</li>";
      lists.back().itemOpen = false;
    }
    while (lists.size() < level + 1) {
      if (!lists.empty() && !lists.back().itemOpen) {
        *sink += "<li>";
        lists.back().itemOpen = true;
      }
      *sink += kind == ListKind::Numbers ? "<ol" : "<ul";
      *sink += " style=\"margin:0;padding:0;list-style-type:none\">";
      lists.push_back(OpenList{kind, false});
    }
    *sink += "<li>";
    lists.back().itemOpen = true;
  }

  void closeList() {
    if (lists.back().itemOpen) {
      *sink += "</li>";
    }
    *sink += lists.back().kind == ListKind::Numbers ? "</ol>" : "</ul>";
    lists.pop_back();
  }

  void closeLists() {
    while (!lists.empty()) {
      closeList();
    }
  }

  // Lists end where a table begins: the table's cells hold lists of their
  // own.
  void startTable() {
    closeLists();
    table.start();
    sink = &cellHtml;
  }

  void endTable() {
    closeLists();
    if (!cellHtml.empty()) {
      table.endCell(cellHtml);
    }
    table.endRow();
    sink = &out.html;
    table.write(*sink);
  }

  void openRun(const CharFormat& chars) {
    if (runOpen && chars == runFormat) {
      return;
    }
    closeRun();
    runFormat = chars;
    runOpen = true;
    std::string style;
    if (chars.font >= 0) {
      const auto face = faces.find(chars.font);
      if (face != faces.end() &&
          (!face->second.name.empty() || face->second.generic != nullptr)) {
        style += "font-family:";
        if (!face->second.name.empty()) {
          style += '\'';
          appendCssString(style, face->second.name);
          style += '\'';
          if (face->second.generic != nullptr) {
            style += ',';
          }
        }
        if (face->second.generic != nullptr) {
          style += face->second.generic;
        }
        style += ';';
      }
    }
    if (chars.halfPoints > 0) {
      style += "font-size:";
      style += std::to_string(chars.halfPoints / 2);
      style += chars.halfPoints % 2 != 0 ? ".5pt;" : "pt;";
    }
    if (const std::string* colour = colourAt(chars.colour)) {
      style += "color:" + *colour + ';';
    }
    if (const std::string* colour = colourAt(chars.background)) {
      style += "background-color:" + *colour + ';';
    }
    if (chars.caps) {
      style += "text-transform:uppercase;";
    }
    if (chars.smallCaps) {
      style += "font-variant:small-caps;";
    }
    runClose.clear();
    if (!style.empty()) {
      style.pop_back();
      *sink += "<span style=\"" + style + "\">";
      runClose = "</span>";
    }
    const auto element = [&](const char* open, const char* close) {
      *sink += open;
      runClose.insert(0, close);
    };
    if (chars.bold) {
      element("<b>", "</b>");
    }
    if (chars.italic) {
      element("<i>", "</i>");
    }
    switch (chars.underline) {
      case Underline::None:
        break;
      case Underline::Solid:
        element("<u>", "</u>");
        break;
      case Underline::Dotted:
        element("<u style=\"text-decoration-style:dotted\">", "</u>");
        break;
      case Underline::Dashed:
        element("<u style=\"text-decoration-style:dashed\">", "</u>");
        break;
      case Underline::Double:
        element("<u style=\"text-decoration-style:double\">", "</u>");
        break;
      case Underline::Wavy:
        element("<u style=\"text-decoration-style:wavy\">", "</u>");
        break;
    }
    if (chars.strike) {
      element("<s>", "</s>");
    }
    if (chars.script < 0) {
      element("<sub>", "</sub>");
    } else if (chars.script > 0) {
      element("<sup>", "</sup>");
    }
  }

  void closeRun() {
    if (runOpen) {
      *sink += runClose;
      runOpen = false;
    }
  }

  const std::string* colourAt(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= colours.size() ||
        colours[static_cast<std::size_t>(index)].empty()) {
      return nullptr;
    }
    return &colours[static_cast<std::size_t>(index)];
  }

  struct OpenList {
    ListKind kind;
    bool itemOpen;
  };

  RtfHtml& out;
  RtfText* text = nullptr;  // the walker's, from attach()
  RtfFonts* fonts = nullptr;
  const std::uint32_t* documentCodePage = nullptr;
  std::size_t taken = 0;          // of the walker's text, written already
  std::string* sink = &out.html;  // the document, or the current cell
  std::string cellHtml;
  std::vector<Scope> scopes = std::vector<Scope>(1);

  bool paragraphOpen = false;
  bool paragraphEmpty = false;
  bool runOpen = false;
  CharFormat runFormat;
  std::string runClose;
  std::vector<OpenList> lists;
  bool markerHeld = false;  // a list number waits for its item's text
  std::size_t markerEnd = 0;

  std::string linkHref;
  std::size_t linkDepth = 0;  // the field of the link; 0: none
  bool linkOpen = false;      // its <a> is open in the current paragraph

  RtfTable table;

  Capture capture = Capture::None;
  Picture picture;
  bool pictureBytesDropped = false;
  ParaFormat numbering;
  std::vector<std::string> colours;
  std::int32_t red = -1;
  std::int32_t green = -1;
  std::int32_t blue = -1;

  std::unordered_map<std::int32_t, FontFace> faces;
  std::optional<std::int32_t> fontEntry;
  const char* fontGeneric = nullptr;
  std::string fontName;
};

}  // namespace

RtfHtml htmlFromRtf(std::string_view rtf) {
  RtfHtml result;
  HtmlWriter writer(result);
  // RTF of its own whatever its header says: encapsulated HTML, if any, is
  // shown through the RTF that stands for it.
  RtfBody body =
      RtfWalker<HtmlWriter>(rtf, RtfBodyKind::Rendered, writer).run();
  result.notes.insert(result.notes.begin(), body.notes.begin(),
                      body.notes.end());
  return result;
}

}  // namespace kivconvert
