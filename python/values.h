// The model's values as Python values: texts, bytes, times (timezone-aware
// datetimes in UTC) and each property type's value. Everything here runs
// with the GIL held.

#ifndef KIVMSG_PYTHON_VALUES_H_
#define KIVMSG_PYTHON_VALUES_H_

#include <cstdint>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "kivmsg/message.h"

namespace kivpy {

namespace py = pybind11;

// Imports what the conversions use; called once, when the module loads.
void initValues();

// The model's texts are UTF-8; a stray invalid byte becomes U+FFFD rather
// than an exception out of an attribute.
py::str text(const std::string& utf8);
py::bytes bytes(const kivmsg::Bytes& data);

// A datetime in UTC, to the microsecond (the file's 100 ns ticks cut
// down); None for a time outside the years 1 to 9999, which a datetime
// cannot hold.
py::object timeFromTicks(std::int64_t ticks);
py::object time(const std::optional<kivmsg::Time>& time);

// An int, or None where the file does not say.
template <typename T>
py::object optionalInt(const std::optional<T>& value) {
  return value ? py::object(py::int_(*value)) : py::object(py::none());
}

// The value of a property as its type asks: int, bool, float, Decimal
// (Currency), datetime (Time, FloatingTime), str, bytes, UUID (Guid), a list
// for multi-valued types, None for a storage.
py::object propertyValue(const kivmsg::Property& property);

}  // namespace kivpy

#endif  // KIVMSG_PYTHON_VALUES_H_
