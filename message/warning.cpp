// The warning kinds' names, the one function that raises a warning, and the
// container's note kinds as warning kinds.

#include "kivmsg/warning.h"

#include <utility>

#include "message/raise_warning.h"

namespace kivmsg {
namespace {

// Turns notes from the container layer into warnings, and answers two questions about a warning's
// kind: its name and whether it means damage. raiseNotes() maps each note through kindOfNote() and
// hands it to raiseWarning(), which appends to the caller's list. No state is kept here, so the
// order of the list is the order of the calls. The switches have no default, which lets a compiler
// point out a kind that was added without a case.
WarningKind kindOfNote(SSFUNCTIONS::Note::Kind kind) {
  using SSFUNCTIONS::Note;
  switch (kind) {
    case Note::PastEnd:
      return WarningKind::BytesPastEnd;
    case Note::ShortRead:
      return WarningKind::ShortRead;
    case Note::ChainLoop:
      return WarningKind::ChainLoop;
    case Note::ChainBroken:
      return WarningKind::ChainBroken;
    case Note::Claim:
      return WarningKind::ClaimBeyondFile;
    case Note::DirectoryCut:
      return WarningKind::DirectoryCut;
    case Note::Links:
      return WarningKind::DirectoryLinks;
    case Note::WalkLimit:
      return WarningKind::LimitReached;
    case Note::LeftOut:
      return WarningKind::WarningsLeftOut;
  }
  return WarningKind::ClaimBeyondFile;  // not reached: every kind is above
}

}  // namespace

// Tests for the one exception, so a newly added kind counts as damage until it is excluded here.
// Reached limits and an unavailable code page count too.
bool warningIsDamage(WarningKind kind) {
  return kind != WarningKind::RtfPictureLeftOut;
}

const char* warningKindName(WarningKind kind) {
  switch (kind) {
    case WarningKind::BytesPastEnd:
      return "bytes-past-end";
    case WarningKind::ShortRead:
      return "short-read";
    case WarningKind::ChainLoop:
      return "chain-loop";
    case WarningKind::ChainBroken:
      return "chain-broken";
    case WarningKind::ClaimBeyondFile:
      return "claim-beyond-file";
    case WarningKind::DirectoryCut:
      return "directory-cut";
    case WarningKind::DirectoryLinks:
      return "directory-links";
    case WarningKind::Duplicate:
      return "duplicate";
    case WarningKind::SizeMismatch:
      return "size-mismatch";
    case WarningKind::MissingStream:
      return "missing-stream";
    case WarningKind::StrayStream:
      return "stray-stream";
    case WarningKind::MalformedValue:
      return "malformed-value";
    case WarningKind::PropertyStreamCut:
      return "property-stream-cut";
    case WarningKind::UnnumberedStorage:
      return "unnumbered-storage";
    case WarningKind::NamedMapDamaged:
      return "named-map-damaged";
    case WarningKind::CodePageUnavailable:
      return "code-page-unavailable";
    case WarningKind::LimitReached:
      return "limit-reached";
    case WarningKind::WarningsLeftOut:
      return "warnings-left-out";
    case WarningKind::RtfDamaged:
      return "rtf-damaged";
    case WarningKind::RtfPictureLeftOut:
      return "rtf-picture-left-out";
  }
  // Reached only by a value without a case above; callers thus get a string literal in every case,
  // not null, and have nothing to free.
  return "unknown";
}

void raiseWarning(std::vector<Warning>& warnings, WarningKind kind,
                  std::string text) {
  // The text is taken by value and moved in, so a caller's temporary is not copied again.
  warnings.push_back({kind, std::move(text)});
}

void raiseNotes(std::vector<Warning>& warnings,
                const std::vector<SSFUNCTIONS::Note>& notes) {
  // Appends after whatever the list holds and leaves the notes untouched: passing the same notes
  // twice lists them twice.
  for (const SSFUNCTIONS::Note& note : notes) {
    raiseWarning(warnings, kindOfNote(note.kind), note.text);
  }
}

}  // namespace kivmsg
