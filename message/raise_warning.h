// Every warning the library gives is raised through raiseWarning(): the
// model's layers, the container's notes as the model takes them over, and
// the outputs' own (a damaged RTF body). To stop where damage is met, break
// on raiseWarning with a condition on its kind.

#ifndef KIVMSG_MESSAGE_RAISE_WARNING_H_
#define KIVMSG_MESSAGE_RAISE_WARNING_H_

#include <string>
#include <vector>

#include "container/ssfunctions.h"
#include "kivmsg/warning.h"

namespace kivmsg {

// Adds the warning to `warnings`. Not inline, so that a debugger has one
// place to stop on each kind.
void raiseWarning(std::vector<Warning>& warnings, WarningKind kind,
                  std::string text);

// The container's notes (Storage::noteList, Stream::damageNotes), each
// raised with the kind that stands for its Note::Kind. The container meets
// the damage earlier, in StorageIO::note: break there to stop where it
// reads.
void raiseNotes(std::vector<Warning>& warnings,
                const std::vector<SSFUNCTIONS::Note>& notes);

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_RAISE_WARNING_H_
