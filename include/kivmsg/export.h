// What the shared library exports: the public API and nothing else. It is
// built with hidden visibility, so a name without KIVMSG_API stays inside.

#ifndef KIVMSG_INCLUDE_KIVMSG_EXPORT_H_
#define KIVMSG_INCLUDE_KIVMSG_EXPORT_H_

#if defined(__GNUC__) || defined(__clang__)
#define KIVMSG_API __attribute__((visibility("default")))
#else
#define KIVMSG_API
#endif

#endif  // KIVMSG_INCLUDE_KIVMSG_EXPORT_H_
