// The tables of an RTF body as HTML: rows as the RTF defines them (\trowd,
// then for each cell its merges and borders and, by \cellxN, where it
// ends), the cells' HTML gathered as they end, and the table written whole
// once it ends, since a cell merged with those below it is only known to
// span them when they have been read. Private to convert/.

#ifndef KIVMSG_CONVERT_RTFHTML_TABLE_H_
#define KIVMSG_CONVERT_RTFHTML_TABLE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivconvert {

// Lengths in RTF are twips, twenty to the point; wider than 22 inches (the
// widest page Word sets) is damage, held there.
constexpr std::int32_t kMaxRtfTwips = 31680;

// A length in twips as CSS points: "36pt", "0.75pt".
void appendPoints(std::string& out, std::int32_t twips);

class RtfTable {
 public:
  bool active() const { return isActive; }
  void start() { isActive = true; }

  // A word of the row's definition: \trowd, \cellx, \clmgf, \clvmrg,
  // \clbrdrt and the border styles after it, ...
  void rowWord(std::string_view word, std::int32_t parameter);

  // The cell's HTML, moved out of `html`, which is left empty.
  void endCell(std::string& html);
  void endRow();

  // Writes the table and ends it.
  void write(std::string& out);

 private:
  struct CellDefinition {
    std::int32_t right = 0;   // twips from the row's start
    bool mergeFirst = false;  // \clmgf: cells after it merge into it
    bool merged = false;      // \clmrg
    bool mergeDownFirst = false;
    bool mergedUp = false;
    std::uint8_t borders = 0;  // Top | Left | Bottom | Right
  };
  struct Row {
    std::vector<CellDefinition> cells;  // one for each cell of `html`
    std::vector<std::string> html;
  };

  bool isActive = false;
  std::vector<CellDefinition> definitions;  // of the current row
  CellDefinition next;                      // the one \cellx ends
  std::uint8_t borderSide = 0;              // the border being described
  Row current;
  std::vector<Row> rows;
};

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_RTFHTML_TABLE_H_
