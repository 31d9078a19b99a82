// Damage as the module reports it: warnings as kivmsg.Damage(kind, where,
// what) in lists, and what making something of a message meets (reading an
// attachment's data, deriving a body) raised as kivmsg.DamageWarning.

#ifndef KIVMSG_PYTHON_DAMAGE_H_
#define KIVMSG_PYTHON_DAMAGE_H_

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "kivmsg/message.h"
#include "python/views.h"
#include "reader/warnings.h"

namespace kivpy {

// Makes kivmsg.DamageWarning and kivmsg.Damage in `m`; called once, when
// the module loads.
void defineDamage(py::module_& m);

// `warnings`, met in the storage at `where`, as a list of Damage.
py::list damageList(const std::string& where,
                    const std::vector<kivmsg::Warning>& warnings);

// What reading `a`'s data has met so far (AttachmentData::warnings()).
std::vector<kivmsg::Warning> dataWarnings(const Owner& owner,
                                          const kivmsg::Attachment& a);

// Raises what reading `a`, an attachment of the message at `within`, has
// met of its data, and was not raised yet, as a DamageWarning: the bytes
// it missed read as zeros (a file cut after it was opened gives them at
// full length), which would pass for data.
void warnOfDataDamage(const Owner& owner, const std::string& within,
                      const kivmsg::Attachment& a);
// The same for every attachment of `m`, the message at `where`, embedded
// messages' included.
void warnOfDataDamage(const Owner& owner, const std::string& where,
                      const kivmsg::Message& m);

// Raises what making an output of `v`'s message met (a damaged RTF body
// a body was derived from) as DamageWarning, as the tool says it on
// standard error.
void warnOf(const MessageView& v, const std::vector<kivreader::Warning>& met);

}  // namespace kivpy

#endif  // KIVMSG_PYTHON_DAMAGE_H_
