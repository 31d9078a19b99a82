// The named-property map of a message file (__nameid_version1.0 at the top):
// its GUID, entry and string streams turned into a NameMap.

#ifndef KIVMSG_MESSAGE_NAMEID_H_
#define KIVMSG_MESSAGE_NAMEID_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kivmsg/property.h"
#include "message/load_bounds.h"

namespace kivmsg {

// The GUIDs that a GUID index of 1 and 2 stands for; 3 on are the GUID
// stream's.
extern const Guid kPsMapi;

// Decodes the map from its three streams' bytes. An entry whose GUID index,
// string offset or property index lies past what the streams hold is left
// out with a warning; the others stay.
NameMap decodeNameMap(const Bytes& guids, const Bytes& entries,
                      const Bytes& strings, std::vector<Warning>& warnings);

// Reads the map storage at `index` within the load's bounds.
NameMap readNameMap(LoadBounds& bounds, std::uint32_t index,
                    std::vector<Warning>& warnings);

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_NAMEID_H_
