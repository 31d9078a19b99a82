/*
 * Turns the reader's warnings into Python objects: Damage records in a list, or DamageWarnings
 * raised through Python's warnings module. defineDamage() has to run before the rest, which calls
 * through the two pointers it sets; the module runs it while loading. Warnings about attachment
 * data are copied under the owner's dataLock and compared with a count kept in the owner, so that
 * later reads do not raise them again. Callers must hold the GIL, and must not hold dataLock when
 * they ask for data warnings.
 */
#include "python/damage.h"

#include <cstddef>
#include <mutex>

#include "python/values.h"

namespace kivpy {
namespace {

// kivmsg.DamageWarning and kivmsg.Damage, made at import and kept for the
// life of the process.
PyObject* damageWarning = nullptr;
PyObject* damageRecord = nullptr;

// A warning as the module gives it: Damage(kind, where, what).
py::object damage(const kivreader::Warning& w) {
  return py::handle(damageRecord)(kivmsg::warningKindName(w.kind),
                                  text(w.where), text(w.what));
}

// Raises `w` as a DamageWarning in `words` from the caller's line, with
// its kind, place and words as attributes. A filter that makes the warning
// an error makes it the exception of the call.
void warnOfDamage(const std::string& words, const kivreader::Warning& w) {
  py::object warning = py::handle(damageWarning)(text(words));
  warning.attr("kind") = kivmsg::warningKindName(w.kind);
  warning.attr("where") = text(w.where);
  warning.attr("what") = text(w.what);
  // With None as the category, Python takes the class of the instance. Where a filter makes it an
  // error, this call throws, and the exception passes through the callers here.
  py::module_::import("warnings").attr("warn")(warning, py::none(), 1);
}

}  // namespace

std::vector<kivmsg::Warning> dataWarnings(const Owner& owner,
                                          const kivmsg::Attachment& a) {
  // The GIL goes before the wait for the lock, so that a long read in another thread does not stop
  // the interpreter. Destruction runs in reverse, so the lock is free again before this thread
  // waits for the GIL. A std::mutex is not recursive: a caller already holding dataLock would hang
  // here.
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> lock(owner->dataLock);
  return a.data.warnings();
}

void defineDamage(py::module_& m) {
  damageWarning = PyErr_NewExceptionWithDoc(
      "kivmsg.DamageWarning",
      "Making something of a message met damage. Reading an attachment's "
      "data: bytes it lacks read as zeros (a file cut after it was opened, "
      "say), which the attachment's warnings list as well. Deriving a body "
      "from a damaged RTF body (to_html(), to_eml()): what it decodes to "
      "is used, as to_dict()'s warnings say; so are pictures the HTML "
      "converted from RTF leaves out. Its attributes kind, where "
      "and what are those of the Damage it stands for.",
      PyExc_UserWarning, nullptr);
  if (damageWarning == nullptr) {
    throw py::error_already_set();
  }
  m.attr("DamageWarning") = py::handle(damageWarning);
  py::object record = py::module_::import("collections")
                          .attr("namedtuple")("Damage", "kind where what",
                                              py::arg("module") = "kivmsg");
  record.attr("__doc__") =
      "One warning: what reading the file cost. kind is its name from a "
      "closed list (\"bytes-past-end\", \"chain-loop\", \"size-mismatch\", "
      "\"rtf-damaged\", ...: cli/SCHEMA.md), for a program to test; where "
      "is the storage it was met in, as `kivmsg ls` spells it (\"/\" for "
      "the message and the file as a whole); what says it in words.";
  // release() gives up the reference without dropping it, so the pointer stays valid for the life
  // of the process.
  damageRecord = record.release().ptr();
  m.attr("Damage") = py::handle(damageRecord);
}

py::list damageList(const std::string& where,
                    const std::vector<kivmsg::Warning>& warnings) {
  std::vector<kivreader::Warning> placed;
  kivreader::addWarnings(where, warnings, placed);
  py::list list;
  for (const kivreader::Warning& w : placed) {
    list.append(damage(w));
  }
  return list;
}

void warnOfDataDamage(const Owner& owner, const std::string& within,
                      const kivmsg::Attachment& a) {
  const std::vector<kivmsg::Warning> met = dataWarnings(owner, a);
  std::size_t& said = owner->dataWarningsSaid[&a];
  const std::string where = kivreader::attachmentPath(within, a);
  // With three warnings met and one already raised, this raises the second and the third.
  while (said < met.size()) {
    const kivmsg::Warning& w = met[said];
    const std::string words = (owner->name.empty() ? "" : owner->name + ": ") +
                              "attachment \"" + a.fileName() + "\": " + w.text;
    ++said;  // before: a warning made an error is raised once
    warnOfDamage(words, {w.kind, where, w.text});
  }
}

void warnOfDataDamage(const Owner& owner, const std::string& where,
                      const kivmsg::Message& m) {
  for (const kivmsg::Attachment& a : m.attachments) {
    // The attachment's own warnings come before those from inside its embedded message, whose path
    // is built from this one.
    warnOfDataDamage(owner, where, a);
    if (a.message) {
      warnOfDataDamage(owner, kivreader::embeddedPath(where, a), *a.message);
    }
  }
}

void warnOf(const MessageView& v, const std::vector<kivreader::Warning>& met) {
  for (const kivreader::Warning& w : met) {
    if (!kivmsg::warningIsDamage(w.kind)) {
      continue;
    }
    warnOfDamage((v.owner->name.empty() ? "" : v.owner->name + ": ") + w.where +
                     ": " + w.what,
                 w);
  }
}

}  // namespace kivpy
