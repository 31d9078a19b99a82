/*
 * Collects table rows as a reader meets them and turns them into one HTML table with inline
 * styles. Definition words build up the pending cell until \cellx files it, while finished cell
 * contents gather separately; endRow() pairs the two by position. write() then makes two passes
 * over the stored rows: the first settles spans and moves merged content, the second emits the
 * markup. A row must be closed by endRow() before write() to appear in the table.
 */
#include "convert/rtfhtml_table.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace kivconvert {
namespace {

// The bit order must match kSides in write(), which tests 1u << side: Bottom is 4, bit 2, and so
// "bottom".
enum : std::uint8_t { Top = 1, Left = 2, Bottom = 4, Right = 8 };
}  // namespace

void appendPoints(std::string& out, std::int32_t twips) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%gpt", twips / 20.0);
  out += buffer;
}

void RtfTable::rowWord(std::string_view word, std::int32_t parameter) {
  if (word == "trowd") {
    definitions.clear();
    next = CellDefinition();
    borderSide = 0;
  } else if (word == "cellx") {
    // Holding the edge between 0 and kMaxRtfTwips also keeps the width subtraction in write() from
    // overflowing.
    next.right = std::clamp(parameter, 0, kMaxRtfTwips);
    definitions.push_back(next);
    next = CellDefinition();
    borderSide = 0;
  } else if (word == "clmgf") {
    next.mergeFirst = true;
  } else if (word == "clmrg") {
    next.merged = true;
  } else if (word == "clvmgf") {
    next.mergeDownFirst = true;
  } else if (word == "clvmrg") {
    next.mergedUp = true;
  } else if (word == "clbrdrt") {
    borderSide = Top;
  } else if (word == "clbrdrl") {
    borderSide = Left;
  } else if (word == "clbrdrb") {
    borderSide = Bottom;
  } else if (word == "clbrdrr") {
    borderSide = Right;
  } else if (word.substr(0, 6) == "trbrdr") {
    borderSide = 0;  // the row's borders, not a cell's
  } else if (word == "brdrnone" || word == "brdrnil") {
    // Tested before the general "brdr" prefix, which would otherwise switch the border on. With
    // borderSide 0 the mask clears nothing.
    next.borders &= static_cast<std::uint8_t>(~borderSide);
  } else if (word.substr(0, 4) == "brdr") {
    next.borders |= borderSide;
  }
}

void RtfTable::endCell(std::string& html) {
  current.html.push_back(std::move(html));
  html.clear();
}

void RtfTable::endRow() {
  if (current.html.empty()) {
    return;
  }
  // The definitions that have cells: a row may define more than it fills,
  // and only what is shown is kept.
  const std::size_t defined = std::min(definitions.size(), current.html.size());
  // Copied, not moved: the definitions stay for a following row that has no \trowd of its own.
  current.cells.assign(
      definitions.begin(),
      definitions.begin() + static_cast<std::ptrdiff_t>(defined));
  // Cells beyond the definitions get defaults: with three cells and two definitions, the third has
  // right 0, no merges and no borders, and write() gives it no width.
  current.cells.resize(current.html.size());
  rows.push_back(std::move(current));
  current = Row();
}

void RtfTable::write(std::string& out) {
  isActive = false;
  if (rows.empty()) {
    return;
  }
  // Each cell's spans; a cell merged into another gives it its content.
  struct Placed {
    std::size_t columns = 1;
    std::size_t rows = 1;
    std::int32_t left = 0;
    std::int32_t right = 0;
    bool shown = true;
  };
  std::vector<std::vector<Placed>> placed(rows.size());
  // The cell that merges down from above, by where it ends: cells merged
  // across are one cell, so positions, not counts, say which is below.
  std::unordered_map<std::int32_t, std::pair<std::size_t, std::size_t>> above;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    Row& row = rows[r];
    placed[r].resize(row.html.size());
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t owner = kNone;
    for (std::size_t c = 0; c < row.html.size(); ++c) {
      const CellDefinition& cell = row.cells[c];
      Placed& p = placed[r][c];
      p.left = c == 0 ? 0 : row.cells[c - 1].right;
      p.right = cell.right;
      // A merged cell with no owner before it in the row is treated as an ordinary one. Otherwise
      // the owner widens: cells ending at 1000 and 2000, the second merged, become one with
      // colspan 2 and a width of 100pt.
      if (cell.merged && owner != kNone) {
        p.shown = false;
        ++placed[r][owner].columns;
        placed[r][owner].right = std::max(placed[r][owner].right, cell.right);
        row.html[owner] += row.html[c];
        continue;
      }
      owner = c;
      const auto top = above.find(cell.right);
      // Without a match above, the cell is shown in its own right, so its content is kept.
      if (cell.mergedUp && top != above.end()) {
        p.shown = false;
        ++placed[top->second.first][top->second.second].rows;
        rows[top->second.first].html[top->second.second] += row.html[c];
        continue;
      }
      if (cell.mergeDownFirst) {
        above[cell.right] = {r, c};
      } else if (top != above.end()) {
        // An unmerged cell at this edge ends the span, so a later \clvmrg cannot join the cell
        // above it.
        above.erase(top);
      }
    }
  }
  out += "<table style=\"border-collapse:collapse\">";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out += "<tr>";
    for (std::size_t c = 0; c < rows[r].html.size(); ++c) {
      const Placed& p = placed[r][c];
      if (!p.shown) {
        continue;
      }
      const CellDefinition& cell = rows[r].cells[c];
      out += "<td";
      if (p.columns > 1) {
        out += " colspan=\"" + std::to_string(p.columns) + "\"";
      }
      if (p.rows > 1) {
        out += " rowspan=\"" + std::to_string(p.rows) + "\"";
      }
      out += " style=\"vertical-align:top;padding:0 5.4pt";
      if (p.right > p.left) {
        out += ";width:";
        appendPoints(out, p.right - p.left);
      }
      static const char* const kSides[] = {"top", "left", "bottom", "right"};
      for (int side = 0; side < 4; ++side) {
        if ((cell.borders & (1u << side)) != 0) {
          out += ";border-";
          out += kSides[side];
          out += ":1px solid #000";
        }
      }
      out += "\">";
      out += rows[r].html[c];
      out += "</td>";
    }
    out += "</tr>";
  }
  out += "</table>";
  rows.clear();
}

}  // namespace kivconvert
