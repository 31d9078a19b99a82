// The bounds the message model keeps on any input, each with why. A sound
// file comes nowhere near them; a hostile one meets them instead of making
// the load's work or memory grow faster than the file. The container's
// bounds, below these, are in container/limits.h.

#ifndef KIVMSG_MESSAGE_LIMITS_H_
#define KIVMSG_MESSAGE_LIMITS_H_

#include <cstddef>
#include <cstdint>

namespace kivmsg {

// Embedded messages nested deeper than this are not loaded: real mail nests
// a few levels, while a hostile directory can nest storages as deep as it
// has entries, and every level is a Message and a frame of the loader's
// recursion.
constexpr std::uint32_t kMaxEmbeddedDepth = 64;

// Property stream bytes one load may read, per byte of the file: a sound
// file's streams occupy distinct blocks, so together they never exceed it;
// a damaged one whose entries all share one long chain would otherwise read
// the chain once per entry.
constexpr std::uint64_t kStreamBytesPerFileByte = 1;

// Attachment data bytes that one load's attachments may deliver, all of
// them together, per byte of the file: a sound file's data streams occupy
// distinct blocks, so together they never exceed it, while attachment
// entries that all share one long chain would otherwise deliver the chain
// once per entry. An attachment counts once, however often it is read.
constexpr std::uint64_t kAttachmentBytesPerFileByte = 1;

// Child-list entries one load may produce, per directory entry (plus
// kListedEntriesSlack): in a sound file every entry is listed once; storages
// whose child trees overlap would otherwise cost the square of the
// directory.
constexpr std::uint64_t kListedEntriesPerEntry = 2;
constexpr std::uint64_t kListedEntriesSlack = 16;

// Warnings kept per object; past it one more says how many were left out.
// A stream damaged at every entry would otherwise carry one text per entry.
constexpr std::uint32_t kMaxWarningsPerObject = 32;

// The buffer a stream is copied out through where the kernel cannot copy
// it file to file: large enough that a write costs little beside the bytes
// it moves, small enough to keep a copy's memory flat.
constexpr std::uint32_t kCopyBufferBytes = 256u << 10;

// Runs of blocks shorter than this, that follow each other in the file, are
// read into the buffer with their neighbours rather than copied by the
// kernel one by one: a call per 512-byte block costs more than the copy.
constexpr std::uint32_t kKernelCopyMinBytes = 64u << 10;

// Mailboxes read from one address list of the transport headers: a real
// To line names a few hundred at most, while a hostile one could name one
// per few bytes of a header of megabytes, each to be matched against the
// recipients.
constexpr std::size_t kMaxHeaderMailboxes = 10000;

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_LIMITS_H_
