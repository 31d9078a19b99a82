// The extension module kivmsg._kivmsg: the message model as Python objects
// (views.h), its records and outputs, and its damage warnings. The
// package's __init__.py turns failed loads into exceptions.

#include <memory>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "kivmsg/message.h"
#include "python/damage.h"
#include "python/outputs.h"
#include "python/record.h"
#include "python/types.h"
#include "python/values.h"
#include "python/views.h"

namespace kivpy {
namespace {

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
  kivpy::defineDamage(m);
}
