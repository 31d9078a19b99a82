// File names for attachments written to disk. The names come from the
// message file and are hostile: they may climb out of the target folder,
// name a device, carry control characters or run to thousands of bytes.

#ifndef KIVMSG_CLI_FILENAMES_H_
#define KIVMSG_CLI_FILENAMES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kivcli {

// Longest name we make, in bytes of UTF-8; common file systems allow 255,
// and numbering a duplicate adds a few more.
constexpr std::size_t kMaxFileNameBytes = 200;

// A name that is safe to create inside a folder: one component (nothing up
// to the last "/" or "\", no drive prefix), no control, path or reserved
// character, no leading dot or dash, no trailing dot or space, not a
// device name (con, nul, aux, com1 ...), at most kMaxFileNameBytes. An
// attachment left without a name is called attachment-<position> with an
// extension from its MIME tag. `utf8Name` is the decoded name; a byte of
// it that is not UTF-8 (a name made from an input's file name) is written
// "%XX" first.
std::string safeFileName(std::string_view utf8Name, std::uint32_t position,
                         std::string_view mimeTag);

// "report (2).pdf" for "report.pdf" and 2: how duplicates are told apart.
std::string numberedFileName(const std::string& name, std::uint32_t number);

// ".pdf" for "application/pdf"; ".bin" for a type not in our short list.
std::string extensionForMimeTag(std::string_view mimeTag);

}  // namespace kivcli

#endif  // KIVMSG_CLI_FILENAMES_H_
