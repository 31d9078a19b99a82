// The extension module kivmsg._kivmsg: the message model as Python objects.
// A loaded file is owned by one Loaded record, shared by every object handed
// out for it (the message, its recipients, attachments, embedded messages,
// properties), so any of them keeps the file open and its model alive. Values
// become Python values when asked for; lists of objects are made once per
// object and kept. The package's __init__.py turns failed loads into
// exceptions.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "kivmsg/message.h"
#include "mime/eml.h"
#include "python/record.h"
#include "python/values.h"
#include "reader/page.h"
#include "reader/warnings.h"

namespace kivpy {
namespace {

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

// kivmsg.DamageWarning and kivmsg.Damage, made at import and kept for the
// life of the process.
PyObject* damageWarning = nullptr;
PyObject* damageRecord = nullptr;

// A warning as the module gives it: Damage(kind, where, what).
py::object damage(const kivreader::Warning& w) {
  return py::handle(damageRecord)(kivmsg::warningKindName(w.kind),
                                  text(w.where), text(w.what));
}

// `warnings`, met in the storage at `where`, as a list of Damage.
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

// Raises `w` as a DamageWarning in `words` from the caller's line, with
// its kind, place and words as attributes. A filter that makes the warning
// an error makes it the exception of the call.
void warnOfDamage(const std::string& words, const kivreader::Warning& w) {
  py::object warning = py::handle(damageWarning)(text(words));
  warning.attr("kind") = kivmsg::warningKindName(w.kind);
  warning.attr("where") = text(w.where);
  warning.attr("what") = text(w.what);
  py::module_::import("warnings").attr("warn")(warning, py::none(), 1);
}

// What reading `a`'s data has met so far (AttachmentData::warnings()).
std::vector<kivmsg::Warning> dataWarnings(const Owner& owner,
                                          const kivmsg::Attachment& a) {
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> lock(owner->dataLock);
  return a.data.warnings();
}

// Raises what reading `a`, an attachment of the message at `within`, has
// met of its data, and was not raised yet, as a DamageWarning: the bytes
// it missed read as zeros (a file cut after it was opened gives them at
// full length), which would pass for data.
void warnOfDataDamage(const Owner& owner, const std::string& within,
                      const kivmsg::Attachment& a) {
  const std::vector<kivmsg::Warning> met = dataWarnings(owner, a);
  std::size_t& said = owner->dataWarningsSaid[&a];
  const std::string where = kivreader::attachmentPath(within, a);
  while (said < met.size()) {
    const kivmsg::Warning& w = met[said];
    const std::string words = (owner->name.empty() ? "" : owner->name + ": ") +
                              "attachment \"" + a.fileName() + "\": " + w.text;
    ++said;  // before: a warning made an error is raised once
    warnOfDamage(words, {w.kind, where, w.text});
  }
}

// The same for every attachment of `m`, the message at `where`, embedded
// messages' included.
void warnOfDataDamage(const Owner& owner, const std::string& where,
                      const kivmsg::Message& m) {
  for (const kivmsg::Attachment& a : m.attachments) {
    warnOfDataDamage(owner, where, a);
    if (a.message) {
      warnOfDataDamage(owner, kivreader::embeddedPath(where, a), *a.message);
    }
  }
}

struct PropertyView {
  Owner owner;
  const kivmsg::Property* property;
  // The map that names ids from 0x8000 up; null when the message has none.
  const kivmsg::NameMap* names;
};

py::tuple propertyViews(const Owner& owner, const kivmsg::PropertyList& list,
                        const kivmsg::NameMap* names) {
  py::tuple views(list.items.size());
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    views[i] = py::cast(PropertyView{owner, &list.items[i], names});
  }
  return views;
}

py::object findProperty(const Owner& owner, const kivmsg::PropertyList& list,
                        const kivmsg::NameMap* names, std::uint16_t id,
                        std::optional<std::uint16_t> type) {
  const kivmsg::Property* p = type ? list.find(id, *type) : list.find(id);
  return p ? py::cast(PropertyView{owner, p, names}) : py::object(py::none());
}

const kivmsg::PropertyName* nameOf(const PropertyView& v) {
  if (v.names == nullptr || v.property->id < kivmsg::kFirstNamedId) {
    return nullptr;
  }
  return v.names->nameOf(v.property->id);
}

py::object optionalText(const char* text) {
  return text ? py::object(py::str(text)) : py::object(py::none());
}

// Each view knows the storage path of its message (`within`, `where`), so
// that its warnings say where they were met, as the tool's do.
struct RecipientView {
  Owner owner;
  const kivmsg::Recipient* recipient;
  const kivmsg::NameMap* names;
  std::string within;
  py::object properties;  // made on first use
};

struct MessageView;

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

const kivmsg::NameMap* namesOf(const kivmsg::Message& m) {
  return m.names.get();
}

py::object messageView(const Owner& owner, const kivmsg::Message* message,
                       const std::string& where) {
  return py::cast(MessageView{owner, message, where, {}, {}, {}});
}

py::object attachmentData(AttachmentView& v) {
  if (!v.attachment->data.present()) {
    return py::none();
  }
  if (v.data) {
    return v.data;
  }
  const kivmsg::AttachmentData& data = v.attachment->data;
  std::uint32_t size;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(v.owner->dataLock);
    size = data.size();
  }
  // size() is what the file's blocks can deliver, so this allocation is
  // bounded by the file.
  PyObject* raw = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(size));
  if (raw == nullptr) {
    throw py::error_already_set();
  }
  std::size_t got;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(v.owner->dataLock);
    got = data.read(0, reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(raw)),
                    size);
  }
  if (got < size && _PyBytes_Resize(&raw, Py_ssize_t(got)) != 0) {
    throw py::error_already_set();
  }
  v.data = py::reinterpret_steal<py::bytes>(raw);
  warnOfDataDamage(v.owner, v.within, *v.attachment);
  return v.data;
}

py::bytes attachmentRead(AttachmentView& v, std::uint64_t offset,
                         std::size_t length) {
  std::string buffer;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(v.owner->dataLock);
    const std::uint32_t size = v.attachment->data.size();
    // Sized by what is there, not by what is asked for.
    buffer.resize(
        offset >= size ? 0 : std::min<std::uint64_t>(length, size - offset));
    buffer.resize(v.attachment->data.read(
        offset, reinterpret_cast<unsigned char*>(buffer.data()),
        buffer.size()));
  }
  py::bytes bytes(buffer);
  warnOfDataDamage(v.owner, v.within, *v.attachment);
  return bytes;
}

// (code, code name, words, Message or None): the package raises the error.
py::tuple loadResult(kivmsg::LoadResult result, std::shared_ptr<Loaded> owner) {
  py::object message = py::none();
  if (result.ok()) {
    owner->message = std::move(result.message);
    message = messageView(owner, owner->message.get(), "/");
  }
  return py::make_tuple(int(result.result), kivmsg::resultName(result.result),
                        text(result.error), message);
}

py::tuple load(const std::string& path) {
  auto owner = std::make_shared<Loaded>();
  owner->name = path;
  kivmsg::LoadResult result;
  {
    py::gil_scoped_release release;
    result = kivmsg::load(path);
  }
  return loadResult(std::move(result), std::move(owner));
}

// The bytes object is immutable and held by the caller while we run, so it
// is copied without the GIL.
py::tuple loadBytes(const py::bytes& data, const std::string& name) {
  auto owner = std::make_shared<Loaded>();
  owner->name = name;
  const char* begin = PyBytes_AS_STRING(data.ptr());
  const auto size = std::size_t(PyBytes_GET_SIZE(data.ptr()));
  kivmsg::LoadResult result;
  {
    py::gil_scoped_release release;
    result = kivmsg::loadBytes(std::string(begin, size));
  }
  return loadResult(std::move(result), std::move(owner));
}

py::object recordOfPath(const std::string& path, const std::string& name,
                        bool withData) {
  kivreader::RecordTape tape;
  {
    py::gil_scoped_release release;
    tape = recordOfFile(path, name, withData);
  }
  return recordObject(tape);
}

py::object recordOfData(const py::bytes& data, const std::string& name,
                        bool withData) {
  const char* begin = PyBytes_AS_STRING(data.ptr());
  const auto size = std::size_t(PyBytes_GET_SIZE(data.ptr()));
  kivreader::RecordTape tape;
  {
    py::gil_scoped_release release;
    tape = recordOfBytes(begin, size, name, withData);
  }
  return recordObject(tape);
}

// Attachment sizes, and with_data their bytes, are read from the file. An
// embedded message's dict is its part of the record of its file, with its
// warnings.
py::object messageRecord(const MessageView& v, bool withData) {
  const bool embedded = v.message != v.owner->message.get();
  kivreader::RecordTape tape;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(v.owner->dataLock);
    tape = embedded ? recordOfEmbedded(*v.message, v.where, withData)
                    : recordOfMessage(v.owner->name, *v.message, withData);
  }
  py::object record = recordObject(tape);
  if (withData) {
    warnOfDataDamage(v.owner, v.where, *v.message);
  }
  return record;
}

// Raises what making an output of `v`'s message met (a damaged RTF body
// a body was derived from) as DamageWarning, as the tool says it on
// standard error.
void warnOf(const MessageView& v, const std::vector<kivreader::Warning>& met) {
  for (const kivreader::Warning& w : met) {
    warnOfDamage((v.owner->name.empty() ? "" : v.owner->name + ": ") + w.where +
                     ": " + w.what,
                 w);
  }
}

// The message as `kivmsg eml` writes it, by the same code; attachment data
// is read as it is encoded.
py::bytes messageEml(const MessageView& v) {
  std::string eml;
  std::vector<kivreader::Warning> met;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(v.owner->dataLock);
    kivmime::writeEml(
        *v.message,
        [&](const char* bytes, std::size_t n) {
          eml.append(bytes, n);
          return true;
        },
        v.where, met);
  }
  py::bytes bytes(eml);
  warnOfDataDamage(v.owner, v.where, *v.message);
  warnOf(v, met);
  return bytes;
}

// The page `kivmsg html` writes, by the same code; the data of the images
// it shows inline is read.
py::str messageHtml(const MessageView& v) {
  kivreader::MessagePage page;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(v.owner->dataLock);
    page = kivreader::messagePage(*v.message);
  }
  py::str html = text(page.html);
  warnOfDataDamage(v.owner, v.where, *v.message);
  std::vector<kivreader::Warning> met;
  kivreader::addWarnings(v.where, page.warnings, met);
  warnOf(v, met);
  return html;
}

template <typename T>
py::object optionalRecord(const std::optional<T>& value) {
  return value ? py::cast(*value) : py::object(py::none());
}

void defineRecords(py::module_& m) {
  py::class_<kivmsg::Address>(m, "Address",
                              "One party: display name, address, address "
                              "type (\"SMTP\", \"EX\"), and the SMTP "
                              "address where the file gives one.")
      .def_property_readonly(
          "name", [](const kivmsg::Address& a) { return text(a.name); })
      .def_property_readonly(
          "address", [](const kivmsg::Address& a) { return text(a.address); })
      .def_property_readonly(
          "address_type",
          [](const kivmsg::Address& a) { return text(a.addressType); })
      .def_property_readonly(
          "smtp_address",
          [](const kivmsg::Address& a) { return text(a.smtpAddress); })
      .def("__repr__", [](const kivmsg::Address& a) {
        return py::str("<Address {!r} {!r}>")
            .format(text(a.name), text(a.address));
      });

  py::class_<kivmsg::Appointment>(m, "Appointment")
      .def_property_readonly(
          "start", [](const kivmsg::Appointment& a) { return time(a.start); })
      .def_property_readonly(
          "end", [](const kivmsg::Appointment& a) { return time(a.end); })
      .def_property_readonly(
          "location",
          [](const kivmsg::Appointment& a) { return text(a.location); })
      .def_readonly("all_day", &kivmsg::Appointment::allDay)
      .def_readonly("recurring", &kivmsg::Appointment::recurring)
      .def_readonly("meeting", &kivmsg::Appointment::meeting)
      .def_property_readonly("organizer", [](const kivmsg::Appointment& a) {
        return text(a.organizer);
      });

  py::class_<kivmsg::ContactEmail>(m, "ContactEmail")
      .def_property_readonly(
          "display_name",
          [](const kivmsg::ContactEmail& e) { return text(e.displayName); })
      .def_property_readonly(
          "address",
          [](const kivmsg::ContactEmail& e) { return text(e.address); })
      .def_property_readonly("address_type", [](const kivmsg::ContactEmail& e) {
        return text(e.addressType);
      });

  py::class_<kivmsg::ContactPhone>(m, "ContactPhone")
      .def_property_readonly(
          "kind", [](const kivmsg::ContactPhone& p) { return py::str(p.kind); })
      .def_property_readonly("number", [](const kivmsg::ContactPhone& p) {
        return text(p.number);
      });

  using C = kivmsg::Contact;
  py::class_<C>(m, "Contact")
      .def_property_readonly("display_name",
                             [](const C& c) { return text(c.displayName); })
      .def_property_readonly("file_under",
                             [](const C& c) { return text(c.fileUnder); })
      .def_property_readonly("given_name",
                             [](const C& c) { return text(c.givenName); })
      .def_property_readonly("middle_name",
                             [](const C& c) { return text(c.middleName); })
      .def_property_readonly("surname",
                             [](const C& c) { return text(c.surname); })
      .def_property_readonly("title", [](const C& c) { return text(c.title); })
      .def_property_readonly("company",
                             [](const C& c) { return text(c.company); })
      .def_property_readonly("department",
                             [](const C& c) { return text(c.department); })
      .def_readonly("emails", &C::emails)
      .def_readonly("phones", &C::phones)
      .def_property_readonly("home_address",
                             [](const C& c) { return text(c.homeAddress); })
      .def_property_readonly("work_address",
                             [](const C& c) { return text(c.workAddress); });

  py::class_<kivmsg::Task>(m, "Task")
      .def_property_readonly(
          "start", [](const kivmsg::Task& t) { return time(t.start); })
      .def_property_readonly("due",
                             [](const kivmsg::Task& t) { return time(t.due); })
      .def_readonly("status", &kivmsg::Task::status)
      .def_readonly("percent_complete", &kivmsg::Task::percentComplete)
      .def_readonly("complete", &kivmsg::Task::complete)
      .def_property_readonly(
          "owner", [](const kivmsg::Task& t) { return text(t.owner); });

  py::class_<kivmsg::Note>(m, "Note")
      .def_readonly("color", &kivmsg::Note::color)
      .def_readonly("width", &kivmsg::Note::width)
      .def_readonly("height", &kivmsg::Note::height);

  py::class_<kivmsg::Journal>(m, "Journal")
      .def_property_readonly(
          "start", [](const kivmsg::Journal& j) { return time(j.start); })
      .def_property_readonly(
          "end", [](const kivmsg::Journal& j) { return time(j.end); })
      .def_property_readonly(
          "type", [](const kivmsg::Journal& j) { return text(j.type); })
      .def_property_readonly(
          "type_description",
          [](const kivmsg::Journal& j) { return text(j.typeDescription); })
      .def_readonly("duration", &kivmsg::Journal::duration);

  py::class_<kivmsg::RtfResult>(m, "RtfResult",
                                "The RTF body decompressed: `rtf` is what "
                                "could be decoded, whole only when `ok`.")
      .def_property_readonly("ok",
                             [](const kivmsg::RtfResult& r) {
                               return r.status == kivmsg::RtfResult::Ok;
                             })
      .def_property_readonly("status",
                             [](const kivmsg::RtfResult& r) {
                               return py::str(kivmsg::describe(r.status));
                             })
      .def_property_readonly(
          "rtf", [](const kivmsg::RtfResult& r) { return bytes(r.rtf); });
}

void defineProperties(py::module_& m) {
  py::class_<kivmsg::PropertyName>(
      m, "PropertyName",
      "What a named property's id stands for: a property set and a number "
      "(lid) or a string.")
      .def_property_readonly("set",
                             [](const kivmsg::PropertyName& n) {
                               return py::str(kivmsg::guidText(n.set));
                             })
      .def_property_readonly(
          "set_name",
          [](const kivmsg::PropertyName& n) {
            return optionalText(kivmsg::propertySetName(n.set));
          })
      .def_property_readonly("lid",
                             [](const kivmsg::PropertyName& n) {
                               return n.isString ? py::object(py::none())
                                                 : py::object(py::int_(n.lid));
                             })
      .def_property_readonly("string", [](const kivmsg::PropertyName& n) {
        return n.isString ? py::object(text(n.string)) : py::object(py::none());
      });

  py::class_<PropertyView>(m, "Property",
                           "One property as stored, its value typed.")
      .def_property_readonly(
          "id", [](const PropertyView& v) { return v.property->id; })
      .def_property_readonly(
          "type", [](const PropertyView& v) { return v.property->type; })
      .def_property_readonly(
          "tag", [](const PropertyView& v) { return v.property->tag(); })
      .def_property_readonly(
          "type_name",
          [](const PropertyView& v) {
            return optionalText(kivmsg::typeName(v.property->type));
          })
      .def_property_readonly(
          "name",
          [](const PropertyView& v) {
            const kivmsg::PropertyName* n = nameOf(v);
            return optionalText(
                n ? kivmsg::canonicalName(*n)
                  : kivmsg::canonicalName(v.property->id, v.property->type));
          },
          "The canonical name (\"PidTagSubject\"), or None.")
      .def_property_readonly(
          "named",
          [](const PropertyView& v) {
            const kivmsg::PropertyName* n = nameOf(v);
            return n ? py::cast(*n) : py::object(py::none());
          },
          "For ids from 0x8000 up, what the file's map says they stand for.")
      .def_property_readonly(
          "value",
          [](const PropertyView& v) { return propertyValue(*v.property); })
      .def_property_readonly(
          "flags", [](const PropertyView& v) { return v.property->flags; })
      .def("__repr__", [](const PropertyView& v) {
        const kivmsg::PropertyName* n = nameOf(v);
        const char* name =
            n ? kivmsg::canonicalName(*n)
              : kivmsg::canonicalName(v.property->id, v.property->type);
        return py::str("<Property 0x{:08X} {}>")
            .format(v.property->tag(), optionalText(name));
      });
}

void defineRecipients(py::module_& m) {
  py::enum_<kivmsg::RecipientType>(m, "RecipientType")
      .value("ORIGINATOR", kivmsg::RecipientType::Originator)
      .value("TO", kivmsg::RecipientType::To)
      .value("CC", kivmsg::RecipientType::Cc)
      .value("BCC", kivmsg::RecipientType::Bcc)
      .value("UNKNOWN", kivmsg::RecipientType::Unknown);

  py::class_<RecipientView>(m, "Recipient")
      .def_property_readonly(
          "number", [](const RecipientView& v) { return v.recipient->number; })
      .def_property_readonly(
          "type", [](const RecipientView& v) { return v.recipient->type; })
      .def_property_readonly(
          "address",
          [](const RecipientView& v) { return v.recipient->address; })
      .def_property_readonly("properties",
                             [](RecipientView& v) {
                               if (!v.properties) {
                                 v.properties = propertyViews(
                                     v.owner, v.recipient->properties, v.names);
                               }
                               return v.properties;
                             })
      .def(
          "property",
          [](const RecipientView& v, std::uint16_t id,
             std::optional<std::uint16_t> type) {
            return findProperty(v.owner, v.recipient->properties, v.names, id,
                                type);
          },
          py::arg("id"), py::arg("type") = py::none())
      .def_property_readonly(
          "warnings",
          [](const RecipientView& v) {
            return damageList(kivreader::recipientPath(v.within, *v.recipient),
                              v.recipient->warnings);
          },
          "What its load met, as Damage(kind, where, what).")
      .def("__repr__", [](const RecipientView& v) {
        return py::str("<Recipient {} {!r} {!r}>")
            .format(py::cast(v.recipient->type).attr("name"),
                    text(v.recipient->address.name),
                    text(v.recipient->address.address));
      });
}

void defineAttachments(py::module_& m) {
  using V = AttachmentView;
  py::class_<V>(m, "Attachment")
      .def_property_readonly("number",
                             [](const V& v) { return v.attachment->number; })
      .def_property_readonly(
          "file_name",
          [](const V& v) { return text(v.attachment->fileName()); },
          "The long name, else the short one, else the display name.")
      .def_property_readonly(
          "long_name", [](const V& v) { return text(v.attachment->longName); })
      .def_property_readonly(
          "short_name",
          [](const V& v) { return text(v.attachment->shortName); })
      .def_property_readonly(
          "display_name",
          [](const V& v) { return text(v.attachment->displayName); })
      .def_property_readonly(
          "extension", [](const V& v) { return text(v.attachment->extension); })
      .def_property_readonly(
          "mime_tag", [](const V& v) { return text(v.attachment->mimeTag); })
      .def_property_readonly(
          "content_id",
          [](const V& v) { return text(v.attachment->contentId); })
      .def_property_readonly(
          "content_location",
          [](const V& v) { return text(v.attachment->contentLocation); })
      .def_property_readonly(
          "method",
          [](const V& v) { return optionalInt(v.attachment->method); })
      .def_property_readonly("hidden",
                             [](const V& v) { return v.attachment->hidden; })
      .def_property_readonly(
          "rendering_position",
          [](const V& v) {
            return optionalInt(v.attachment->renderingPosition);
          })
      .def_property_readonly(
          "size", [](const V& v) { return optionalInt(v.attachment->size); },
          "The size the file states (0E20); len(data) is what it holds.")
      .def_property_readonly(
          "data", &attachmentData,
          "The attachment's bytes, read from the file on first use; None "
          "when it has no data stream.")
      .def("read", &attachmentRead, py::arg("offset"), py::arg("length"),
           "Up to `length` bytes from `offset`: a large attachment read in "
           "pieces, without holding it whole.")
      .def_property_readonly(
          "message",
          [](V& v) -> py::object {
            if (!v.attachment->message) {
              return py::none();
            }
            if (!v.message) {
              v.message =
                  messageView(v.owner, v.attachment->message.get(),
                              kivreader::embeddedPath(v.within, *v.attachment));
            }
            return v.message;
          },
          "The embedded message, or None.")
      .def_property_readonly(
          "properties",
          [](V& v) {
            if (!v.properties) {
              v.properties =
                  propertyViews(v.owner, v.attachment->properties, v.names);
            }
            return v.properties;
          })
      .def(
          "property",
          [](const V& v, std::uint16_t id, std::optional<std::uint16_t> type) {
            return findProperty(v.owner, v.attachment->properties, v.names, id,
                                type);
          },
          py::arg("id"), py::arg("type") = py::none())
      .def_property_readonly(
          "warnings",
          [](const V& v) {
            std::vector<kivmsg::Warning> all = v.attachment->warnings;
            for (kivmsg::Warning& w : dataWarnings(v.owner, *v.attachment)) {
              all.push_back(std::move(w));
            }
            return damageList(
                kivreader::attachmentPath(v.within, *v.attachment), all);
          },
          "What its load met, then what reading its data has met so far "
          "(each of those also raised as a DamageWarning when met), as "
          "Damage(kind, where, what).")
      .def("__repr__", [](const V& v) {
        return py::str("<Attachment {!r}>")
            .format(text(v.attachment->fileName()));
      });
}

void defineMessage(py::module_& m) {
  py::enum_<kivmsg::ItemKind>(m, "ItemKind")
      .value("MAIL", kivmsg::ItemKind::Mail)
      .value("APPOINTMENT", kivmsg::ItemKind::Appointment)
      .value("CONTACT", kivmsg::ItemKind::Contact)
      .value("TASK", kivmsg::ItemKind::Task)
      .value("NOTE", kivmsg::ItemKind::Note)
      .value("JOURNAL", kivmsg::ItemKind::Journal);

  using V = MessageView;
  auto textField = [](std::string kivmsg::Message::*field) {
    return [field](const V& v) { return text(v.message->*field); };
  };
  auto timeField = [](std::optional<kivmsg::Time> kivmsg::Message::*field) {
    return [field](const V& v) { return time(v.message->*field); };
  };
  py::class_<V>(m, "Message",
                "A message: its fields, recipients, attachments and every "
                "property it stores.")
      .def_property_readonly("message_class",
                             textField(&kivmsg::Message::messageClass))
      .def_property_readonly("kind", [](const V& v) { return v.message->kind; })
      .def_property_readonly("subject", textField(&kivmsg::Message::subject))
      .def_property_readonly("subject_prefix",
                             textField(&kivmsg::Message::subjectPrefix))
      .def_property_readonly("normalized_subject",
                             textField(&kivmsg::Message::normalizedSubject))
      .def_property_readonly("sender",
                             [](const V& v) { return v.message->sender; })
      .def_property_readonly(
          "sent_representing",
          [](const V& v) { return v.message->sentRepresenting; })
      .def_property_readonly("display_to",
                             textField(&kivmsg::Message::displayTo))
      .def_property_readonly("display_cc",
                             textField(&kivmsg::Message::displayCc))
      .def_property_readonly("display_bcc",
                             textField(&kivmsg::Message::displayBcc))
      .def_property_readonly(
          "recipients",
          [](V& v) {
            if (!v.recipients) {
              const auto& list = v.message->recipients;
              py::tuple views(list.size());
              for (std::size_t i = 0; i < list.size(); ++i) {
                views[i] = py::cast(RecipientView{
                    v.owner, &list[i], namesOf(*v.message), v.where, {}});
              }
              v.recipients = views;
            }
            return v.recipients;
          })
      .def_property_readonly("sent", timeField(&kivmsg::Message::sent))
      .def_property_readonly("received", timeField(&kivmsg::Message::received))
      .def_property_readonly("created", timeField(&kivmsg::Message::created))
      .def_property_readonly("modified", timeField(&kivmsg::Message::modified))
      .def_property_readonly(
          "importance",
          [](const V& v) { return optionalInt(v.message->importance); })
      .def_property_readonly(
          "priority",
          [](const V& v) { return optionalInt(v.message->priority); })
      .def_property_readonly(
          "sensitivity",
          [](const V& v) { return optionalInt(v.message->sensitivity); })
      .def_property_readonly(
          "flags", [](const V& v) { return optionalInt(v.message->flags); })
      .def_property_readonly("read",
                             [](const V& v) { return v.message->read(); })
      .def_property_readonly("unsent",
                             [](const V& v) { return v.message->unsent(); })
      .def_property_readonly(
          "has_attachments",
          [](const V& v) { return v.message->hasAttachments(); })
      .def_property_readonly("internet_message_id",
                             textField(&kivmsg::Message::internetMessageId))
      .def_property_readonly("in_reply_to",
                             textField(&kivmsg::Message::inReplyTo))
      .def_property_readonly("references",
                             textField(&kivmsg::Message::references))
      .def_property_readonly("conversation_topic",
                             textField(&kivmsg::Message::conversationTopic))
      .def_property_readonly("categories",
                             [](const V& v) {
                               py::list list;
                               for (const auto& c : v.message->categories) {
                                 list.append(text(c));
                               }
                               return list;
                             })
      .def_property_readonly("headers", textField(&kivmsg::Message::headers))
      .def_property_readonly("text_body", textField(&kivmsg::Message::textBody))
      .def_property_readonly("html_body", textField(&kivmsg::Message::htmlBody))
      .def_property_readonly(
          "rtf_compressed",
          [](const V& v) { return bytes(v.message->rtfCompressed); })
      .def(
          "rtf", [](const V& v) { return v.message->rtf(); },
          "The RTF body decompressed (status TooShort where there is none).")
      .def_property_readonly(
          "attachments",
          [](V& v) {
            if (!v.attachments) {
              const auto& list = v.message->attachments;
              py::tuple views(list.size());
              for (std::size_t i = 0; i < list.size(); ++i) {
                views[i] = py::cast(AttachmentView{v.owner,
                                                   &list[i],
                                                   namesOf(*v.message),
                                                   v.where,
                                                   {},
                                                   {},
                                                   {}});
              }
              v.attachments = views;
            }
            return v.attachments;
          })
      .def_property_readonly(
          "appointment",
          [](const V& v) { return optionalRecord(v.message->appointment); })
      .def_property_readonly(
          "contact",
          [](const V& v) { return optionalRecord(v.message->contact); })
      .def_property_readonly(
          "task", [](const V& v) { return optionalRecord(v.message->task); })
      .def_property_readonly(
          "note", [](const V& v) { return optionalRecord(v.message->note); })
      .def_property_readonly(
          "journal",
          [](const V& v) { return optionalRecord(v.message->journal); })
      .def_property_readonly("code_page",
                             [](const V& v) { return v.message->codePage; })
      .def_property_readonly(
          "code_page_recorded",
          [](const V& v) { return v.message->codePageRecorded(); })
      .def_property_readonly(
          "code_page_from",
          [](const V& v) {
            return kivmsg::codePageSourceName(v.message->codePageSource);
          })
      .def_property_readonly("internet_code_page",
                             [](const V& v) -> py::object {
                               if (v.message->internetCodePage == 0) {
                                 return py::none();
                               }
                               return py::int_(v.message->internetCodePage);
                             })
      .def_property_readonly(
          "next_recipient_id",
          [](const V& v) { return v.message->nextRecipientId; })
      .def_property_readonly(
          "next_attachment_id",
          [](const V& v) { return v.message->nextAttachmentId; })
      .def_property_readonly(
          "recipient_count",
          [](const V& v) { return v.message->recipientCount; })
      .def_property_readonly(
          "attachment_count",
          [](const V& v) { return v.message->attachmentCount; })
      .def_property_readonly("properties",
                             [](V& v) {
                               if (!v.properties) {
                                 v.properties = propertyViews(
                                     v.owner, v.message->properties,
                                     namesOf(*v.message));
                               }
                               return v.properties;
                             })
      .def(
          "property",
          [](const V& v, std::uint16_t id, std::optional<std::uint16_t> type) {
            return findProperty(v.owner, v.message->properties,
                                namesOf(*v.message), id, type);
          },
          py::arg("id"), py::arg("type") = py::none(),
          "The property with this id (the String one where there are "
          "several), or None.")
      .def(
          "named_property",
          [](const V& v, const std::string& set,
             const py::object& lidOrName) -> py::object {
            kivmsg::Guid guid;
            if (!kivmsg::parseGuid(set, guid)) {
              throw py::value_error("not a GUID: " + set);
            }
            const kivmsg::Property* p =
                py::isinstance<py::str>(lidOrName)
                    ? v.message->findNamed(guid, lidOrName.cast<std::string>())
                    : v.message->findNamed(guid,
                                           lidOrName.cast<std::uint32_t>());
            if (p == nullptr) {
              return py::none();
            }
            return py::cast(PropertyView{v.owner, p, namesOf(*v.message)});
          },
          py::arg("set"), py::arg("lid_or_name"),
          "The named property of that set (a GUID as text) and number or "
          "name, or None.")
      .def_property_readonly(
          "warnings",
          [](const V& v) { return damageList(v.where, v.message->warnings); },
          "What loading this message's own storage met (the file's message: "
          "and what the compound file met), as Damage(kind, where, what).")
      .def("to_dict", &messageRecord, py::arg("with_data") = false,
           "The object that `kivmsg json` prints for the file (with_data: "
           "`--with-data`), made by the same code; for an embedded message "
           "the keys the record gives it, with its warnings.")
      .def("to_eml", &messageEml,
           "The message as an Internet message (MIME, CRLF line ends), as "
           "`kivmsg eml` writes it.")
      .def("to_html", &messageHtml,
           "The message as one self-contained HTML page for reading and "
           "printing, as `kivmsg html` writes it.")
      .def("__repr__", [](const V& v) {
        return py::str("<Message {!r}>").format(text(v.message->subject));
      });
}

}  // namespace
}  // namespace kivpy

PYBIND11_MODULE(_kivmsg, m) {
  namespace py = pybind11;
  m.doc() = "The message model of kivmsg; import the package kivmsg instead.";
  kivpy::initValues();
  kivpy::defineRecords(m);
  kivpy::defineProperties(m);
  kivpy::defineRecipients(m);
  kivpy::defineAttachments(m);
  kivpy::defineMessage(m);
  m.def("_load", &kivpy::load, py::arg("path"),
        "Loads a file: (code, code name, reason, Message or None).");
  m.def("_load_bytes", &kivpy::loadBytes, py::arg("data"), py::arg("name"),
        "Loads the bytes of a file: as _load.");
  m.def("_record_of_path", &kivpy::recordOfPath, py::arg("path"),
        py::arg("name"), py::arg("with_data"));
  m.def("_record_of_bytes", &kivpy::recordOfData, py::arg("data"),
        py::arg("name"), py::arg("with_data"));
  m.def(
      "_failure_record",
      [](const std::string& name, const std::string& code,
         const std::string& message) {
        return kivpy::recordObject(kivpy::failureRecord(name, code, message));
      },
      py::arg("name"), py::arg("code"), py::arg("message"));
  m.attr("SCHEMA") = kivpy::recordSchema();
  kivpy::damageWarning = PyErr_NewExceptionWithDoc(
      "kivmsg.DamageWarning",
      "Making something of a message met damage. Reading an attachment's "
      "data: bytes it lacks read as zeros (a file cut after it was opened, "
      "say), which the attachment's warnings list as well. Deriving a body "
      "from a damaged RTF body (to_html(), to_eml()): what it decodes to "
      "is used, as to_dict()'s warnings say. Its attributes kind, where "
      "and what are those of the Damage it stands for.",
      PyExc_UserWarning, nullptr);
  if (kivpy::damageWarning == nullptr) {
    throw py::error_already_set();
  }
  m.attr("DamageWarning") = py::handle(kivpy::damageWarning);
  py::object damage = py::module_::import("collections")
                          .attr("namedtuple")("Damage", "kind where what",
                                              py::arg("module") = "kivmsg");
  damage.attr("__doc__") =
      "One warning: what reading the file cost. kind is its name from a "
      "closed list (\"bytes-past-end\", \"chain-loop\", \"size-mismatch\", "
      "\"rtf-damaged\", ...: cli/SCHEMA.md), for a program to test; where "
      "is the storage it was met in, as `kivmsg ls` spells it (\"/\" for "
      "the message and the file as a whole); what says it in words.";
  kivpy::damageRecord = damage.release().ptr();
  m.attr("Damage") = py::handle(kivpy::damageRecord);
}
