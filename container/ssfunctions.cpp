#include "container/ssfunctions.h"

namespace SSFUNCTIONS {
const unsigned char ssfunctions_magic[8] = {0xD0, 0xCF, 0x11, 0xE0,
                                            0xA1, 0xB1, 0x1A, 0xE1};
}  // namespace SSFUNCTIONS
