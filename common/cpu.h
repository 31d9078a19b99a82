// What the processor offers to the few loops written for it; where a build
// is not for x86, or the processor lacks it, they take their portable path.

#ifndef KIVMSG_COMMON_CPU_H_
#define KIVMSG_COMMON_CPU_H_

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KIVCOMMON_X86_BLOCKS 1
#include <immintrin.h>

namespace kivcommon {

// SSSE3, for its byte shuffle; asked of the processor once.
inline bool hasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

}  // namespace kivcommon
#endif

#endif  // KIVMSG_COMMON_CPU_H_
