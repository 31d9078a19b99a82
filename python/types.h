// The module's classes, one function per group, each called once when the
// module loads: the plain records of the model (Address, Appointment,
// Contact, ...), and the views of properties, recipients, attachments and
// messages.

#ifndef KIVMSG_PYTHON_TYPES_H_
#define KIVMSG_PYTHON_TYPES_H_

#include <pybind11/pybind11.h>

namespace kivpy {

namespace py = pybind11;

void defineRecords(py::module_& m);
void defineProperties(py::module_& m);
void defineRecipients(py::module_& m);
void defineAttachments(py::module_& m);
void defineMessage(py::module_& m);

}  // namespace kivpy

#endif  // KIVMSG_PYTHON_TYPES_H_
