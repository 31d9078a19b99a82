// The bounds on how far the container, and the module's walk over it
// (extraction/), believe a hostile file: each size, count or depth a file
// may claim, with the reason for its value. The model's own bounds are in
// message/limits.h, conversion's in convert/limits.h and MIME's in
// mime/limits.h; each level keeps its bounds beside its code.
//
// The container includes nothing of ours, so this header needs only the
// standard library, and a pass over the container from above (a listing)
// takes its budget from here too. A new limit joins the group of its kind
// (depth, rows, bytes, steps) as one constant or one function of the
// file's size, with one sentence of why.

#ifndef KIVMSG_CONTAINER_LIMITS_H_
#define KIVMSG_CONTAINER_LIMITS_H_

#include <cstddef>
#include <cstdint>

namespace kivlimits {

// ------------------------------------------------------------------ depth

// Storages are entered at most this many levels below the root, by every
// walk: no real message nests more than a few levels (an embedded message
// adds two), while a damaged directory can nest one storage per entry, and
// each level's path holds all the levels above it.
constexpr std::uint32_t kMaxStorageDepth = 256;

// ------------------------------------------------------------------- rows

// Child-list entries one message walk may produce: every entry takes 128
// bytes of the file and a sound file lists each once, so twice that is
// headroom; overlapping sibling trees would otherwise cost the square of
// the directory's size.
inline std::uint64_t maxWalkRows(std::uint64_t fileSize) {
  return 2 * (fileSize / 128 + 1);
}

// Rows after which a storage walk enters no further storage: a damaged
// directory may let storages reach each other along many paths, and a
// listing is to stay in proportion to the directory.
inline std::uint64_t maxListingRows(std::uint64_t entryCount) {
  return 4 * entryCount + 64;
}

// Names the directory keeps in its per-storage lookup tables: overlapping
// child trees of a damaged directory could make the tables together far
// larger than the directory, so past this they are dropped and rebuilt.
inline std::size_t maxLookupNames(std::uint64_t entryCount) {
  return static_cast<std::size_t>(4 * entryCount + 1024);
}

// ------------------------------------------------------------------ bytes

// Stream bytes one message walk stores: its streams occupy distinct blocks,
// so a sound file never stores more than its own size.
inline std::uint64_t maxStoredBytes(std::uint64_t fileSize) {
  return fileSize;
}

// Path text a storage walk builds, all rows together: each row carries its
// full path, up to 8 KiB for an entry that takes 128 bytes of the file, so
// past a few times the file the walk stops.
inline std::uint64_t maxPathBytes(std::uint64_t fileSize) {
  return 4 * fileSize + (std::uint64_t(1) << 20);
}

// Stream bytes one pass over a file may read (a listing, a type index): a
// sound file's streams hold distinct blocks and never come near it, while a
// damaged one whose entries all share one long chain would read the chain
// once per entry.
inline std::uint64_t maxPassReadBytes(std::uint64_t fileSize) {
  return 4 * fileSize + (std::uint64_t(64) << 20);
}

// Notes of damage one open keeps: each says what and where, and a file
// damaged at every entry would otherwise carry one note per 128 bytes;
// past this many, one line says that more was met.
constexpr std::size_t kMaxNotes = 32;

// ------------------------------------------------------------------ steps

// Chain steps: a chain is followed with Brent's cycle finding, which meets
// a repeat among the first `n` blocks within 4n + 4 steps; past that the
// first `n` blocks are known to be distinct.
inline std::uint64_t maxChainSteps(std::uint64_t blocksWanted) {
  return 4 * blocksWanted + 4;
}

}  // namespace kivlimits

#endif  // KIVMSG_CONTAINER_LIMITS_H_
