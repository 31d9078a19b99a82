// The plain records of the model as Python classes, read-only: a party's
// address, the fields of appointments, contacts, tasks, notes and journal
// entries, and the RTF body's decompression.

#include "kivmsg/message.h"
#include "python/types.h"
#include "python/values.h"

namespace kivpy {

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

}  // namespace kivpy
