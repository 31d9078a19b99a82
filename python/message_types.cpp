// The views of one loaded file as Python classes: Property, Recipient,
// Attachment and Message. Values become Python values when asked for;
// lists of objects are made once per object and kept.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <pybind11/stl.h>

#include "kivmsg/message.h"
#include "python/damage.h"
#include "python/outputs.h"
#include "python/types.h"
#include "python/values.h"
#include "python/views.h"
#include "reader/warnings.h"

namespace kivpy {
namespace {

// Each view holds a share of the owner, which keeps the loaded file alive, and a plain pointer to
// an element of the list. The list must therefore not grow or move once views exist. The tuple
// keeps the stored order, and an empty list gives an empty tuple.
py::tuple propertyViews(const Owner& owner, const kivmsg::PropertyList& list,
                        const kivmsg::NameMap* names) {
  py::tuple views(list.items.size());
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    views[i] = py::cast(PropertyView{owner, &list.items[i], names});
  }
  return views;
}

// Looks for the exact id and type when a type is given, and otherwise leaves the choice among
// several types to the list. Each hit is a new view, not the one in the properties tuple, so two
// lookups give distinct Python objects over the same stored property.
py::object findProperty(const Owner& owner, const kivmsg::PropertyList& list,
                        const kivmsg::NameMap* names, std::uint16_t id,
                        std::optional<std::uint16_t> type) {
  const kivmsg::Property* p = type ? list.find(id, *type) : list.find(id);
  return p ? py::cast(PropertyView{owner, p, names}) : py::object(py::none());
}

// Gives null when there is no name map or the id lies below the named range, without asking the
// map. The name getter then falls back on id and type, and the named getter gives None. The
// pointer is borrowed from the map.
const kivmsg::PropertyName* nameOf(const PropertyView& v) {
  if (v.names == nullptr || v.property->id < kivmsg::kFirstNamedId) {
    return nullptr;
  }
  return v.names->nameOf(v.property->id);
}

py::object optionalText(const char* text) {
  return text ? py::object(py::str(text)) : py::object(py::none());
}

// A borrowed pointer, null where the message has no map; the views that carry it keep the message
// alive through their owner.
const kivmsg::NameMap* namesOf(const kivmsg::Message& m) {
  return m.names.get();
}

// Reads the whole stream once and keeps the bytes in the view. The work alternates between two
// states: the stream is read without the GIL but under dataLock, and Python objects are made with
// the GIL but without the lock. No data stream gives None, while a stream of no bytes gives an
// empty bytes object.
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
    // The GIL is released before the wait for the lock, so a long read in another thread cannot
    // hold up the interpreter. The lock, declared last, is dropped first on leaving the block: no
    // thread here waits for the GIL while it holds dataLock.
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
    // The bytes object has not been handed to any code yet, so it may be filled in place, which
    // spares a second copy of a large attachment.
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(v.owner->dataLock);
    got = data.read(0, reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(raw)),
                    size);
  }
  // A short read must not leave unset bytes at the end: with a size of 1000 and 600 read, the
  // object shrinks to 600. On failure _PyBytes_Resize frees the object and sets raw to null, so
  // nothing is left to release.
  if (got < size && _PyBytes_Resize(&raw, Py_ssize_t(got)) != 0) {
    throw py::error_already_set();
  }
  // Takes over the one reference raw holds. Storing before the warning matters: where a filter
  // makes the warning an error, this access raises, but the next one returns the stored bytes.
  v.data = py::reinterpret_steal<py::bytes>(raw);
  warnOfDataDamage(v.owner, v.within, *v.attachment);
  return v.data;
}

// Reads only the range asked for and keeps nothing in the view, so each call goes to the stream
// again.
py::bytes attachmentRead(AttachmentView& v, std::uint64_t offset,
                         std::size_t length) {
  std::string buffer;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(v.owner->dataLock);
    // The offset is compared before the subtraction, which would otherwise wrap in unsigned
    // arithmetic. With a size of 1000, offset 900 and length 500 make a buffer of 100; an offset
    // of 1000 or more makes an empty one rather than an error.
    const std::uint32_t size = v.attachment->data.size();
    // Sized by what is there, not by what is asked for.
    buffer.resize(
        offset >= size ? 0 : std::min<std::uint64_t>(length, size - offset));
    buffer.resize(v.attachment->data.read(
        offset, reinterpret_cast<unsigned char*>(buffer.data()),
        buffer.size()));
  }
  // Making the bytes object needs the GIL, and the warning step takes dataLock again, so both wait
  // until the block has ended.
  py::bytes bytes(buffer);
  warnOfDataDamage(v.owner, v.within, *v.attachment);
  return bytes;
}

// The record is copied into the Python object, which then does not depend on the loaded file. T
// must be a class registered with pybind11, or the cast throws.
template <typename T>
py::object optionalRecord(const std::optional<T>& value) {
  return value ? py::cast(*value) : py::object(py::none());
}

}  // namespace

// The empty fields are caches for the view's lists. They belong to the view and not to the
// message, so lists are shared only through the same Python object. The path in where is the base
// for those that recipients, attachments and warnings report.
py::object messageView(const Owner& owner, const kivmsg::Message* message,
                       const std::string& where) {
  return py::cast(MessageView{owner, message, where, {}, {}, {}});
}

// Registers the classes with Python; the getters run later, on views made by a load. A
// PropertyName handed out is a copy, whereas a Property points into the loaded file and holds its
// owner.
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
                               // The isString flag decides which one of lid and string has a
                               // value, so a lid of 0 stays distinct from a name that has no
                               // number.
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
            // Named ids are assigned per file, so where the map has an entry, the name comes from
            // the set and the number or string recorded there. Other properties go by id and type,
            // and a lookup that finds nothing gives None.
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
        // The tag takes eight hex digits, the id in the upper four and the type in the lower: id
        // 0x0037 with type 0x001F prints as 0x0037001F. A property without a canonical name prints
        // None after it.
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
                               // The test is for a null handle, not for an empty tuple, so a
                               // recipient without properties is cached like the others. The view
                               // is taken by non-const reference because the getter fills it in.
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
            // The map in v.names is that of the message the recipient belongs to, as the
            // recipients getter passes it on; a recipient brings none of its own.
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

// Plain fields come straight from the loaded attachment. The data, read and warnings members also
// go to its stream, which several threads may ask for at once, and so they take the owner's lock.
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
            // Kept so that repeated access gives the same Python object, with the lists and
            // attachment bytes it has gathered so far. It shares the owner of the outer message,
            // so it stays usable after the outer views are gone.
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
            // Made on first access. The ids are resolved through the map of the message that holds
            // the attachment, not through that of a message embedded in it.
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
            // Works on a copy, since appending to the attachment's own list would repeat the data
            // warnings at each access. Fetching the second part waits for dataLock, so this getter
            // can block while another thread reads.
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
        // Uses only the name, so showing an attachment reads none of its data.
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
  // Turns a pointer to a string member into a getter, so that each text field needs only its name.
  // The inner lambda copies the pointer, as it outlives this function, and the text is converted
  // at each access.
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
            // Made once and kept, since each element is a view with a cache of its own; new ones
            // at each access would lose it, and the same index would give a different object each
            // time.
            if (!v.recipients) {
              const auto& list = v.message->recipients;
              py::tuple views(list.size());
              for (std::size_t i = 0; i < list.size(); ++i) {
                // The pointer refers to an element of the message's vector, and is valid only as
                // long as that vector does not change. The empty last field is the cache for the
                // recipient's properties.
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
                               // A new list each time, so a caller that changes it alters neither
                               // the message nor a later result.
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
            // Keeping the views matters most here, as each holds the bytes it has read: with new
            // views, every m.attachments[0].data would read the stream again.
            if (!v.attachments) {
              const auto& list = v.message->attachments;
              py::tuple views(list.size());
              for (std::size_t i = 0; i < list.size(); ++i) {
                // Hands down this message's name map and its path, from which the attachment
                // builds its own. The empty fields are the caches for data, embedded message and
                // properties.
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
                               // Zero stands for no recorded code page and is given as None, so
                               // that it cannot pass for a number.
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
            // Searches the stored list directly, so a single lookup does not make views of all the
            // message's properties.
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
            // Text that is no GUID raises ValueError instead of giving None, so a slip in typing
            // is not taken for an absent property.
            if (!kivmsg::parseGuid(set, guid)) {
              throw py::value_error("not a GUID: " + set);
            }
            // A Python str is looked up as a name and anything else as a number, so the text "33"
            // is a name and not the lid 33. The number must fit 32 unsigned bits: -1, or an object
            // that is no number, fails the cast and raises.
            const kivmsg::Property* p =
                py::isinstance<py::str>(lidOrName)
                    ? v.message->findNamed(guid, lidOrName.cast<std::string>())
                    : v.message->findNamed(guid,
                                           lidOrName.cast<std::uint32_t>());
            if (p == nullptr) {
              return py::none();
            }
            // The view gets this message's map, so that its name and named getters can resolve the
            // id.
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
      .def("to_eml", &messageEml, py::arg("keep_rtf") = false,
           "The message as an Internet message (MIME, CRLF line ends), as "
           "`kivmsg eml` writes it (keep_rtf: `--keep-rtf`, the RTF body "
           "attached as body.rtf where a body is converted from it).")
      .def("to_html", &messageHtml,
           "The message as one self-contained HTML page for reading and "
           "printing, as `kivmsg html` writes it.")
      .def("__repr__", [](const V& v) {
        return py::str("<Message {!r}>").format(text(v.message->subject));
      });
}

}  // namespace kivpy
