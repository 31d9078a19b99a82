// A stream's bytes written to a file descriptor as they are read, in
// constant memory. Where a run of the stream's blocks lies in one piece in
// the file and the output is a regular file, the kernel copies the run file
// to file (copy_file_range, else sendfile); everything else goes through a
// small buffer with plain writes. The bytes are those that reading the
// stream from its start delivers: zeros where the file has none.

#ifndef KIVMSG_MESSAGE_STREAM_COPY_H_
#define KIVMSG_MESSAGE_STREAM_COPY_H_

#include <cstdint>

#include "container/ssfunctions.h"

namespace kivmsg {

struct CopyResult {
  std::uint64_t bytes = 0;  // written
  int error = 0;            // errno of the write that failed; 0 when none
};

// Writes the stream from its start to `out`, at most `limit` bytes.
// `fileFd` is the container's file opened for reading, or -1 to read
// through the container alone; it is used only while its size is the size
// the container opened. A failed write ends the copy.
[[nodiscard]] CopyResult copyStream(SSFUNCTIONS::StreamIO& stream, int fileFd,
                                    int out, std::uint32_t limit = 0xFFFFFFFF);

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_STREAM_COPY_H_
