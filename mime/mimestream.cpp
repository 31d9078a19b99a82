/*
 * Defines two GMime stream classes as GObject types. One reads an attachment's bytes on demand, at
 * its position and within its bounds; the other passes each write to the caller's sink and gives
 * nothing back. The public functions create an instance, set its borrowed pointer and let
 * g_mime_stream_construct set the bounds; from then on GMime reaches the functions here through
 * the tables that the two class_init functions fill. Each stream keeps its own position and a
 * flag, for data that ran out or a sink that refused.
 */
#include "mime/mimestream.h"

#include <algorithm>
#include <cstdint>

namespace {

// GObject's type macros name these; GMime calls them through its stream
// class. Instances are zero-filled by GObject: fields are plain pointers and
// numbers.
struct KivAttachmentStream {
  // Must stay the first field: GMime passes the instance by its base pointer, and attachmentOf()
  // casts that pointer straight back.
  GMimeStream parent;
  const kivmsg::AttachmentData* data;
  // A read that got nothing before the end (data cut short): the end, so
  // that a reader looping until the end cannot loop for ever.
  gboolean exhausted;
};
struct KivAttachmentStreamClass {
  GMimeStreamClass parent;
};

struct KivSinkStream {
  GMimeStream parent;
  const kivmime::MimeSink* sink;
  gboolean failed;
};
struct KivSinkStreamClass {
  GMimeStreamClass parent;
};

G_DEFINE_TYPE(KivAttachmentStream, kiv_attachment_stream, GMIME_TYPE_STREAM)
G_DEFINE_TYPE(KivSinkStream, kiv_sink_stream, GMIME_TYPE_STREAM)

KivAttachmentStream* attachmentOf(GMimeStream* stream) {
  return reinterpret_cast<KivAttachmentStream*>(stream);
}

KivSinkStream* sinkOf(GMimeStream* stream) {
  return reinterpret_cast<KivSinkStream*>(stream);
}

GMimeStream* newAttachmentStream(const kivmsg::AttachmentData* data,
                                 gint64 start, gint64 end) {
  auto* stream = static_cast<KivAttachmentStream*>(
      g_object_new(kiv_attachment_stream_get_type(), nullptr));
  stream->data = data;
  g_mime_stream_construct(&stream->parent, start, end);
  return &stream->parent;
}

ssize_t attachmentRead(GMimeStream* stream, char* buf, size_t len) {
  KivAttachmentStream* self = attachmentOf(stream);
  if (stream->position >= stream->bound_end || self->exhausted) {
    return 0;
  }
  // Cuts the request at the bound: at position 90 with an end of 100, a request for 4096 bytes
  // asks the attachment for 10. The test above keeps the difference positive, so it cannot wrap as
  // an unsigned number.
  const std::size_t wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(len, stream->bound_end - stream->position));
  const std::size_t got =
      self->data->read(static_cast<std::uint64_t>(stream->position),
                       reinterpret_cast<unsigned char*>(buf), wanted);
  if (got == 0) {
    self->exhausted = TRUE;
  }
  stream->position += static_cast<gint64>(got);
  return static_cast<ssize_t>(got);
}

ssize_t attachmentWrite(GMimeStream*, const char*, size_t) {
  return -1;
}

int attachmentFlush(GMimeStream*) {
  return 0;
}

int attachmentClose(GMimeStream*) {
  return 0;
}

gboolean attachmentEos(GMimeStream* stream) {
  return stream->position >= stream->bound_end ||
         attachmentOf(stream)->exhausted;
}

// Clears the flag along with the position, since a stream left exhausted would answer 0 to each
// read of a second pass.
int attachmentReset(GMimeStream* stream) {
  stream->position = stream->bound_start;
  attachmentOf(stream)->exhausted = FALSE;
  return 0;
}

// With bounds 0 and 100, an offset of -10 from the end moves to 90, while 101 from the start
// returns -1 and leaves position and flag as they were. The end itself is a valid target.
gint64 attachmentSeek(GMimeStream* stream, gint64 offset,
                      GMimeSeekWhence whence) {
  gint64 target = offset;
  if (whence == GMIME_STREAM_SEEK_CUR) {
    target = stream->position + offset;
  } else if (whence == GMIME_STREAM_SEEK_END) {
    target = stream->bound_end + offset;
  } else {
    target = stream->bound_start + offset;
  }
  if (target < stream->bound_start || target > stream->bound_end) {
    return -1;
  }
  stream->position = target;
  attachmentOf(stream)->exhausted = FALSE;
  return target;
}

gint64 attachmentTell(GMimeStream* stream) {
  return stream->position;
}

gint64 attachmentLength(GMimeStream* stream) {
  return stream->bound_end - stream->bound_start;
}

// The new stream borrows the same attachment, which must outlive it too, but has a position and a
// flag of its own.
GMimeStream* attachmentSubstream(GMimeStream* stream, gint64 start,
                                 gint64 end) {
  return newAttachmentStream(attachmentOf(stream)->data, start, end);
}

void kiv_attachment_stream_class_init(KivAttachmentStreamClass* klass) {
  GMimeStreamClass* s = &klass->parent;
  s->read = attachmentRead;
  s->write = attachmentWrite;
  s->flush = attachmentFlush;
  s->close = attachmentClose;
  s->eos = attachmentEos;
  s->reset = attachmentReset;
  s->seek = attachmentSeek;
  s->tell = attachmentTell;
  s->length = attachmentLength;
  s->substream = attachmentSubstream;
}

void kiv_attachment_stream_init(KivAttachmentStream*) {}

ssize_t sinkRead(GMimeStream*, char*, size_t) {
  return -1;
}

// A refusal is final: the flag is tested first, so the sink is not called again and each later
// write fails. The position counts only pieces the sink accepted.
ssize_t sinkWrite(GMimeStream* stream, const char* buf, size_t len) {
  KivSinkStream* self = sinkOf(stream);
  if (self->failed || !(*self->sink)(buf, len)) {
    self->failed = TRUE;
    return -1;
  }
  stream->position += static_cast<gint64>(len);
  return static_cast<ssize_t>(len);
}

int sinkFlush(GMimeStream* stream) {
  return sinkOf(stream)->failed ? -1 : 0;
}

int sinkClose(GMimeStream*) {
  return 0;
}

gboolean sinkEos(GMimeStream*) {
  return TRUE;
}

int sinkReset(GMimeStream*) {
  return -1;
}

gint64 sinkSeek(GMimeStream*, gint64, GMimeSeekWhence) {
  return -1;
}

gint64 sinkTell(GMimeStream* stream) {
  return stream->position;
}

gint64 sinkLength(GMimeStream*) {
  return -1;
}

GMimeStream* sinkSubstream(GMimeStream*, gint64, gint64) {
  return nullptr;
}

void kiv_sink_stream_class_init(KivSinkStreamClass* klass) {
  GMimeStreamClass* s = &klass->parent;
  s->read = sinkRead;
  s->write = sinkWrite;
  s->flush = sinkFlush;
  s->close = sinkClose;
  s->eos = sinkEos;
  s->reset = sinkReset;
  s->seek = sinkSeek;
  s->tell = sinkTell;
  s->length = sinkLength;
  s->substream = sinkSubstream;
}

void kiv_sink_stream_init(KivSinkStream*) {}

}  // namespace

namespace kivmime {

GMimeStream* attachmentStream(const kivmsg::AttachmentData& data) {
  // An attachment without data gets the bounds 0 and 0, so its first read returns 0 before the
  // data is touched.
  return newAttachmentStream(&data, 0, data.present() ? data.size() : 0);
}

GMimeStream* sinkStream(const MimeSink& sink) {
  auto* stream = static_cast<KivSinkStream*>(
      g_object_new(kiv_sink_stream_get_type(), nullptr));
  stream->sink = &sink;
  g_mime_stream_construct(&stream->parent, 0, -1);
  return &stream->parent;
}

}  // namespace kivmime
