// The module's Python objects for one loaded file: the file, owned by one
// Loaded record that every object handed out for it shares (the message,
// its recipients, attachments, embedded messages, properties), so any of
// them keeps the file open and its model alive; and the views, each of one
// object of the model, that the Python classes wrap.

#ifndef KIVMSG_PYTHON_VIEWS_H_
#define KIVMSG_PYTHON_VIEWS_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <pybind11/pybind11.h>

#include "kivmsg/message.h"

namespace kivpy {

namespace py = pybind11;

// One loaded file. The model lets one thread at a time read an attachment's
// data, and reads run without the GIL, so they take `dataLock`.
struct Loaded {
  std::unique_ptr<kivmsg::Message> message;
  std::mutex dataLock;
  // The file's name in its record, to_dict()'s "file": the path as given.
  std::string name;
  // How many of each attachment's data warnings have been raised as
  // DamageWarning so far. Under the GIL.
  std::unordered_map<const kivmsg::Attachment*, std::size_t> dataWarningsSaid;
};
using Owner = std::shared_ptr<Loaded>;

struct PropertyView {
  Owner owner;
  const kivmsg::Property* property;
  // The map that names ids from 0x8000 up; null when the message has none.
  const kivmsg::NameMap* names;
};

// Each view knows the storage path of its message (`within`, `where`), so
// that its warnings say where they were met, as the tool's do.
struct RecipientView {
  Owner owner;
  const kivmsg::Recipient* recipient;
  const kivmsg::NameMap* names;
  std::string within;
  py::object properties;  // made on first use
};

struct AttachmentView {
  Owner owner;
  const kivmsg::Attachment* attachment;
  const kivmsg::NameMap* names;
  std::string within;
  py::object properties;  // made on first use
  py::object data;        // read on first use
  py::object message;     // the embedded message's view, made on first use
};

struct MessageView {
  Owner owner;
  const kivmsg::Message* message;
  std::string where;      // "/" for the file's own
  py::object recipients;  // each made on first use
  py::object attachments;
  py::object properties;
};

// The view of `message`, the message at storage `where` of the file.
py::object messageView(const Owner& owner, const kivmsg::Message* message,
                       const std::string& where);

}  // namespace kivpy

#endif  // KIVMSG_PYTHON_VIEWS_H_
