// The two ends of writing MIME with GMime as GMime streams: attachment data
// read in pieces from the message file, so that the base64 encoder pulls a
// large attachment through in constant memory, and a sink that hands every
// written piece on to the caller.

#ifndef KIVMSG_MIME_MIMESTREAM_H_
#define KIVMSG_MIME_MIMESTREAM_H_

#include <gmime/gmime.h>

#include "kivmsg/message.h"
#include "mime/mimesink.h"

namespace kivmime {

// A new stream (one reference, the caller's) over the attachment's bytes.
// `data` is not copied: it must outlive the stream.
GMimeStream* attachmentStream(const kivmsg::AttachmentData& data);

// A new stream (one reference, the caller's) that passes what is written to
// `sink`, which must outlive it. A write fails once the sink said false.
GMimeStream* sinkStream(const MimeSink& sink);

}  // namespace kivmime

#endif  // KIVMSG_MIME_MIMESTREAM_H_
