#include "python/values.h"

#include <cmath>

namespace kivpy {
namespace {

// Held for the life of the process: never released, so that nothing is
// freed after the interpreter has gone.
struct Imported {
  py::handle epoch1601;  // datetime(1601, 1, 1, tzinfo=UTC)
  py::handle epoch1899;  // datetime(1899, 12, 30, tzinfo=UTC)
  py::handle timedelta;
  py::handle decimal;
  py::handle uuid;
};
Imported imported;

py::object timeFromDelta(py::handle epoch, const py::object& delta) {
  try {
    return py::reinterpret_borrow<py::object>(epoch) + delta;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OverflowError)) {
      throw;
    }
    return py::none();
  }
}

py::object singleValue(std::uint16_t type, const kivmsg::Property& p) {
  switch (type) {
    case kivmsg::kTypeInteger16:
    case kivmsg::kTypeInteger32:
    case kivmsg::kTypeInteger64:
    case kivmsg::kTypeErrorCode:
      return py::int_(p.integer);
    case kivmsg::kTypeBoolean:
      return py::bool_(p.integer != 0);
    case kivmsg::kTypeCurrency:
      // Exact: the file stores a count of ten-thousandths.
      return py::reinterpret_borrow<py::object>(imported.decimal)(p.integer)
          .attr("scaleb")(-4);
    case kivmsg::kTypeFloating32:
    case kivmsg::kTypeFloating64:
      return py::float_(p.real);
    case kivmsg::kTypeTime:
      return timeFromTicks(p.integer);
    case kivmsg::kTypeFloatingTime: {
      if (!std::isfinite(p.real)) {
        return py::none();
      }
      py::object delta;
      try {
        delta = py::reinterpret_borrow<py::object>(imported.timedelta)(
            py::arg("days") = p.real);
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OverflowError)) {
          throw;
        }
        return py::none();
      }
      return timeFromDelta(imported.epoch1899, delta);
    }
    case kivmsg::kTypeString:
    case kivmsg::kTypeString8:
      return text(p.text);
    case kivmsg::kTypeGuid:
      if (p.bytes.size() == 16) {
        return py::reinterpret_borrow<py::object>(imported.uuid)(
            py::arg("bytes_le") = bytes(p.bytes));
      }
      return bytes(p.bytes);
    case kivmsg::kTypeObject:
      if (!p.hasStream) {
        return py::none();  // a storage: the attachment holds it
      }
      return bytes(p.bytes);
    default:
      return bytes(p.bytes);
  }
}

}  // namespace

void initValues() {
  py::module_ datetime = py::module_::import("datetime");
  py::object utc = datetime.attr("timezone").attr("utc");
  py::object type = datetime.attr("datetime");
  imported.epoch1601 = type(1601, 1, 1, py::arg("tzinfo") = utc).release();
  imported.epoch1899 = type(1899, 12, 30, py::arg("tzinfo") = utc).release();
  imported.timedelta = py::object(datetime.attr("timedelta")).release();
  imported.decimal =
      py::object(py::module_::import("decimal").attr("Decimal")).release();
  imported.uuid =
      py::object(py::module_::import("uuid").attr("UUID")).release();
}

py::str text(const std::string& utf8) {
  PyObject* s =
      PyUnicode_DecodeUTF8(utf8.data(), Py_ssize_t(utf8.size()), "replace");
  if (s == nullptr) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::str>(s);
}

py::bytes bytes(const kivmsg::Bytes& data) {
  return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

py::object timeFromTicks(std::int64_t ticks) {
  // Floor division, so that a time before 1601 falls on the right
  // microsecond.
  std::int64_t micro = ticks / 10;
  if (ticks % 10 < 0) {
    --micro;
  }
  return timeFromDelta(imported.epoch1601,
                       py::reinterpret_borrow<py::object>(imported.timedelta)(
                           py::arg("microseconds") = micro));
}

py::object time(const std::optional<kivmsg::Time>& t) {
  return t ? timeFromTicks(t->ticks) : py::object(py::none());
}

py::object propertyValue(const kivmsg::Property& p) {
  if (!p.isMultiple()) {
    return singleValue(p.type, p);
  }
  const std::uint16_t single = p.type & ~kivmsg::kTypeMultiple;
  py::list values;
  for (const kivmsg::Property& v : p.values) {
    values.append(singleValue(single, v));
  }
  return std::move(values);
}

}  // namespace kivpy
