// What reading a damaged file cost, in a form a program can act on: each
// warning is a kind from the closed list below, which a program tests, and
// words, which a person reads. Where it was met is the object that holds
// it (a message, a recipient, an attachment, its data). Reading goes on
// past every one of them: each kind says what was done about it.

#ifndef KIVMSG_INCLUDE_KIVMSG_WARNING_H_
#define KIVMSG_INCLUDE_KIVMSG_WARNING_H_

#include <cstdint>
#include <string>

#include "kivmsg/export.h"

namespace kivmsg {

// Numbered by group, so that a kind added to a group keeps every other
// kind's number; the names (warningKindName) are stable as well.
enum class WarningKind : std::uint16_t {
  // The compound file, as opening it and reading its streams met it.

  // Bytes the file's tables place past its end (a file cut short): they
  // read as zeros.
  BytesPastEnd = 100,
  // The file gave fewer bytes than it held when opened (it shrank, or a
  // read failed): they read as zeros.
  ShortRead = 101,
  // A block chain comes back to a block it passed: it is read up to there.
  ChainLoop = 102,
  // A block chain leads to a block the table or the file does not have, or
  // a free one: it is read up to there.
  ChainBroken = 103,
  // A size, count or start claims more than the file holds: what the file
  // holds is read.
  ClaimBeyondFile = 104,
  // The directory could not be read whole: the entries past the damage are
  // not read.
  DirectoryCut = 105,
  // Directory links that lead nowhere, or to an entry (or a storage's
  // children) reached already: a link to nothing is not followed, and what
  // is reached twice is read once.
  DirectoryLinks = 106,

  // The property layer: one object's storage and its property streams.

  // Two entries, streams or storages for one property, or two property
  // streams: the first is read, the second is not.
  Duplicate = 200,
  // A property's entry claims more bytes than its stream holds: the value
  // may be cut short; what the stream holds is read.
  SizeMismatch = 201,
  // A property's entry has no stream behind it, or values of a
  // multi-valued property have none: those values are empty.
  MissingStream = 202,
  // Value streams that no multi-valued property counts: not read.
  StrayStream = 203,
  // A value laid out against its type (a GUID not of 16 bytes, a
  // fixed-length value in a stream, multiple values that end inside one):
  // what can be read of it is read.
  MalformedValue = 204,
  // The property stream is shorter than its header, or ends inside an
  // entry: the entries it holds whole are read.
  PropertyStreamCut = 205,
  // A recipient or attachment storage without a number in its name: it is
  // read, after the numbered ones.
  UnnumberedStorage = 206,
  // Entries of the named-property map that point past its streams, repeat
  // an id, or are cut short: those are left out, so some named properties
  // go unnamed.
  NamedMapDamaged = 207,

  // The loader.

  // A code page that this machine cannot convert: 8-bit texts are read in
  // the one the words name instead.
  CodePageUnavailable = 300,

  // The library's bounds, whichever part of it meets one. A sound file
  // comes nowhere near them.

  // A bound on what one file may cost was met (bytes read per byte of the
  // file, directory entries listed, attachment bytes delivered, embedded
  // messages nested, a storage walk's depth, rows and paths): what lies
  // beyond it is not read.
  LimitReached = 400,
  // More warnings were met than one object keeps: this one says how many
  // more, or that there were more.
  WarningsLeftOut = 401,

  // The bodies a reader is shown, as an output derives them.

  // The compressed RTF body is damaged (its CRC, its size, its end):
  // what it decodes to is read, and where nothing does, no body comes
  // from it.
  RtfDamaged = 500,
  // The HTML made from an RTF body of its own leaves out pictures in a
  // format a page cannot show (metafiles, device bitmaps): each is a
  // placeholder saying so. The file is sound; what a reader sees is less.
  RtfPictureLeftOut = 501,
};

// The kind's stable name, in lower case with hyphens, as the tool's JSON
// and the Python module give it: "bytes-past-end", "chain-loop",
// "size-mismatch", "rtf-damaged", ...; "unknown" for a number that is no
// kind.
KIVMSG_API const char* warningKindName(WarningKind kind);

// Whether the kind says the file is damaged: every kind but the one a
// sound file can give (RtfPictureLeftOut), where a reader is only told
// that it is shown less than the file holds. Damage makes the tool's exit
// status 1 and the Python module raise a DamageWarning; the other is only
// listed.
KIVMSG_API bool warningIsDamage(WarningKind kind);

struct Warning {
  WarningKind kind;
  std::string text;  // what was met, and where in the object, in words
};

}  // namespace kivmsg

#endif  // KIVMSG_INCLUDE_KIVMSG_WARNING_H_
