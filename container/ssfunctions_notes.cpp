// The notes an open leaves: what damage it met and where, in words. Each is
// made where the damage is met (a read past the end, a chain that breaks, a
// claim cut short); here they are worded, kept once each and capped.

#include <string>
#include <utility>

#include "container/limits.h"
#include "container/ssfunctions.h"

namespace SSFUNCTIONS {
namespace {

std::string number(std::uint64_t n) {
  return std::to_string(n);
}

std::string blocks(std::uint64_t n) {
  return number(n) + (n == 1 ? " block" : " blocks");
}

// "loops back to block 5 after 6 blocks", "links to block 900, which the
// table does not have, after 2 blocks", ...
std::string endText(const AllocTable::ChainEnd& end, std::size_t length,
                    std::uint32_t fileBlocks) {
  // Worded once for the cases that use it; Cut leaves it out, since a chain stopped by the limit
  // has no end to count up to.
  const std::string after = " after " + blocks(length);
  switch (end.kind) {
    case AllocTable::ChainEnd::EndMark:
      return length == 0 ? "is empty" : "ends" + after;
    case AllocTable::ChainEnd::Repeat:
      return "loops back to block " + number(end.link) + after;
    case AllocTable::ChainEnd::Cut:
      return "runs past the " + blocks(fileBlocks) + " the file has";
    // NoIndex leaves the switch because the value of the link picks its wording below.
    case AllocTable::ChainEnd::NoIndex:
      break;
  }
  // Has to come before the tests on the link: with no block walked, `end.link` is the start block
  // itself, not something read from the table.
  if (length == 0) {
    return "starts at block " + number(end.link) +
           ", which the table does not have";
  }
  if (end.link == AllocTable::Avail) {
    return "runs into a free block" + after;
  }
  if (end.link == AllocTable::Bat || end.link == AllocTable::MetaBat) {
    return "runs into a block the table marks as its own" + after;
  }
  return "links to block " + number(end.link) +
         ", which the table does not have," + after;
}

}  // namespace

AllocTable::ChainEnd AllocTable::endOf(std::uint32_t start,
                                       const std::vector<std::uint32_t>& chain,
                                       bool complete) const {
  // For an empty chain `start` only fills the place of the last block; the other overload does not
  // look at `last` when the length is 0.
  return endOf(start, {static_cast<std::uint32_t>(chain.size()),
                       chain.empty() ? start : chain.back(), complete});
}

AllocTable::ChainEnd AllocTable::endOf(std::uint32_t start,
                                       const ChainPrefix& prefix) const {
  // Tested first: a chain cut by the limit still has a valid link in its last block, which the
  // last line here would take for a loop.
  if (!prefix.complete) {
    return {ChainEnd::Cut, 0};
  }
  // The prefix must have been measured on this same table, or `last` may be no index into
  // `entries`.
  const std::uint32_t link = prefix.length == 0 ? start : entries[prefix.last];
  // An empty chain that starts nowhere is no chain, as writers mark one.
  if (link == Eof || (prefix.length == 0 && link == Avail)) {
    return {ChainEnd::EndMark, link};
  }
  // A complete chain stops only at a link that is no index or at a block already met, so a link
  // inside the table means a loop. With entries 5 to 6, 6 to 7 and 7 to 5, start 5 gives length 3,
  // last 7 and link 5: "loops back to block 5 after 3 blocks".
  return {link < count() ? ChainEnd::Repeat : ChainEnd::NoIndex, link};
}

void StorageIO::note(Note::Kind kind, std::uint32_t entry, const char* part,
                     const std::function<std::string()>& say) {
  // The first note for a kind, entry and part wins; later damage that matches all three is dropped
  // even when it concerns another block. Looking for it before the cap keeps a repeat of a listed
  // note from setting notesLeftOut.
  for (const Note& kept : notes) {
    if (kept.kind == kind && kept.entry == entry && kept.part == part) {
      return;
    }
  }
  if (notes.size() >= kivlimits::kMaxNotes) {
    notesLeftOut = true;
    return;
  }
  // `say` runs only here, so the text is built only for a note that is kept.
  notes.push_back({kind, entry, part, say()});
}

void StorageIO::noteShortRead(std::uint32_t entry, const char* part) {
  note(Note::ShortRead, entry, part, [] {
    return std::string(
        "the file gave fewer bytes than it held when opened (it shrank, or "
        "a read failed): those bytes read as zero");
  });
}

void StorageIO::noteChainEnd(const char* part, const AllocTable& table,
                             std::uint32_t start,
                             const std::vector<std::uint32_t>& chain,
                             bool complete) {
  const AllocTable::ChainEnd end = table.endOf(start, chain, complete);
  const bool ofDirectory = std::string(part) == "directory";
  // A proper end mark is no damage, except for a directory without a single block, which leaves
  // nothing to list.
  if (end.kind == AllocTable::ChainEnd::EndMark &&
      !(ofDirectory && chain.empty())) {
    return;
  }
  Note::Kind kind = Note::ChainBroken;
  // Comes before the loop and cut cases, so whatever breaks the directory's chain is filed as
  // DirectoryCut; the text still tells which it was.
  if (ofDirectory) {
    kind = Note::DirectoryCut;
  } else if (end.kind == AllocTable::ChainEnd::Repeat) {
    kind = Note::ChainLoop;
  } else if (end.kind == AllocTable::ChainEnd::Cut) {
    kind = Note::Claim;
  }
  note(kind, DirTree::End, part, [&] {
    std::string text = "the " + std::string(part) + "'s chain " +
                       endText(end, chain.size(), blocksInFile());
    if (ofDirectory) {
      text += chain.empty() ? ": no entry can be read"
                            : ": entries past it are not read";
    }
    return text;
  });
}

std::string notePath(const std::string& path) {
  const std::size_t keep = 160;
  if (path.size() <= keep) {
    return path;
  }
  // Cuts at the first slash within the last 160 bytes, so the shortened path starts at a whole
  // name. For a path of 200 bytes the search starts at 40; a slash at 52 leaves "..." and the last
  // 148 bytes.
  const std::size_t slash = path.find('/', path.size() - keep);
  return "..." +
         path.substr(slash == std::string::npos ? path.size() - keep : slash);
}

std::string StreamIO::name() const {
  return "stream " + notePath(fullPath.empty() ? entry().name : fullPath) +
         " (entry " + number(entryIndex) + ")";
}

void StreamIO::note(Note::Kind kind, const std::function<std::string()>& say) {
  // Each kind once per stream: a stream meets at most a few kinds.
  const unsigned bit = 1u << kind;
  if ((notedKinds & bit) != 0) {
    return;
  }
  notedKinds |= bit;
  // The stream keeps its own copy, so its damage stays on record even when the storage's list is
  // full.
  damage.push_back({kind, entryIndex, "stream", name() + ": " + say()});
  // The reference holds through the call below, which adds to the storage's notes and not to
  // `damage`.
  const std::string& text = damage.back().text;
  storageIO->note(kind, entryIndex, "stream", [&] { return text; });
}

void StreamIO::noteShortChain(std::uint32_t deliverableBytes) {
  const AllocTable& table =
      small() ? *storageIO->smallBlockTable : *storageIO->bigBlockTable;
  // `chainCut` stands in for the prefix's complete flag: a cut chain is reported as such without
  // asking the table, and any other is passed on as complete.
  const AllocTable::ChainEnd end =
      chainCut ? AllocTable::ChainEnd{AllocTable::ChainEnd::Cut, 0}
               : table.endOf(entry().start, {chain.length, chain.last, true});
  // Claim stays for a cut chain and for one that ends properly but too soon for the size in the
  // entry.
  Note::Kind kind = Note::Claim;
  if (end.kind == AllocTable::ChainEnd::Repeat) {
    kind = Note::ChainLoop;
  } else if (end.kind == AllocTable::ChainEnd::NoIndex) {
    kind = Note::ChainBroken;
  }
  note(kind, [&] {
    // Small streams are chained in small blocks, so their bound is the small table's count;
    // blocksInFile() counts big blocks.
    const std::uint32_t most =
        small() ? table.count() : storageIO->blocksInFile();
    return "it claims " + number(entry().size) + " bytes, but its chain " +
           endText(end, chain.length, most) + ": " + number(deliverableBytes) +
           " can be read";
  });
}

void StreamIO::notePastEnd(std::uint32_t block, std::uint64_t fileOffset,
                           std::uint64_t length) {
  note(Note::PastEnd, [&] {
    return "its blocks reach past the end of the file (block " + number(block) +
           ", bytes " + number(fileOffset) + " to " +
           number(fileOffset + length) + " of a file of " +
           number(storageIO->fileSize) + "): the missing bytes read as zero";
  });
}

void StreamIO::notePastEndSmall(std::uint32_t smallBlock,
                                std::uint64_t smallOffset,
                                std::uint32_t length) {
  const std::uint64_t bigSize = storageIO->bigBlockTable->blockSize;
  // Small block 21 of 64 bytes starts at 1344; with big blocks of 512 bytes that is byte 320 of
  // container block 2.
  const std::uint64_t container = smallOffset / bigSize;
  // Returning here also guards the index into containerBlocks below.
  if (container >= storageIO->containerBlocks.size()) {
    note(Note::ChainBroken, [&] {
      return "small block " + number(smallBlock) + " lies past the " +
             blocks(storageIO->containerBlocks.size()) +
             " of the small-block container: it reads as zero";
    });
    return;
  }
  const std::uint32_t block =
      storageIO->containerBlocks[static_cast<std::size_t>(container)];
  const std::uint64_t fileOffset =
      storageIO->blockOffset(block) + smallOffset % bigSize;
  // A piece that lies inside the file leaves no note. The sum is right only for a piece within one
  // container block, as the next one may lie elsewhere on disk.
  if (fileOffset + length > storageIO->fileSize) {
    note(Note::PastEnd, [&] {
      return "small block " + number(smallBlock) +
             " lies past the end of the file (in block " + number(block) +
             ", at byte " + number(fileOffset) + " of a file of " +
             number(storageIO->fileSize) + "): the missing bytes read as zero";
    });
  }
}

void StreamIO::noteFailedReads(std::uint64_t failedBefore) {
  // The counter is shared by the whole storage and set to 0 by openFile(), so `failedBefore` has
  // to be taken in the same open, just before the reads it is to judge.
  if (storageIO->failedReads > failedBefore) {
    note(Note::ShortRead, [] {
      return std::string(
          "the file gave fewer bytes than it held when opened (it shrank, or "
          "a read failed): those bytes read as zero");
    });
  }
}

std::vector<Note> Storage::noteList() const {
  std::vector<Note> list = storageIO->notes;
  if (storageIO->notesLeftOut) {
    // Added to the copy, not to the stored notes, so repeated calls give the same list; it can
    // therefore be one longer than kMaxNotes.
    list.push_back({Note::LeftOut, DirTree::End, "notes",
                    "more damage was met than is listed here"});
  }
  return list;
}

std::vector<std::string> Storage::notes() const {
  std::vector<std::string> texts;
  for (Note& n : noteList()) {
    // Moves out of the temporary list, which leaves the stored notes whole.
    texts.push_back(std::move(n.text));
  }
  return texts;
}

}  // namespace SSFUNCTIONS
