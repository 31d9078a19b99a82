#include "python/record.h"

#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reader/message_json.h"

namespace kivpy {
namespace {

using kivreader::RecordTape;

// As the tool reports a job that ran out of memory: the file's error
// object, not an exception that loses the rest of a batch.
template <typename Make>
RecordTape orOutOfMemory(const std::string& name, Make&& make) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    return failureRecord(name, "OutOfMemory", "out of memory");
  }
}

RecordTape loadedRecord(const std::string& name, kivmsg::LoadResult loaded,
                        bool withData) {
  if (!loaded.ok()) {
    return failureRecord(name, kivmsg::resultName(loaded.result), loaded.error);
  }
  return recordOfMessage(name, *loaded.message, withData);
}

py::object checked(PyObject* made) {
  if (made == nullptr) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::object>(made);
}

}  // namespace

RecordTape recordOfFile(const std::string& path, const std::string& name,
                        bool withData) {
  return orOutOfMemory(
      name, [&] { return loadedRecord(name, kivmsg::load(path), withData); });
}

RecordTape recordOfBytes(const char* data, std::size_t size,
                         const std::string& name, bool withData) {
  return orOutOfMemory(name, [&] {
    return loadedRecord(name, kivmsg::loadBytes(std::string(data, size)),
                        withData);
  });
}

RecordTape recordOfMessage(const std::string& name,
                           const kivmsg::Message& message, bool withData) {
  return orOutOfMemory(name, [&] {
    RecordTape tape;
    std::vector<kivreader::Warning> met;
    kivreader::fileRecord(tape, name, message, {withData}, met);
    return tape;
  });
}

RecordTape recordOfEmbedded(const kivmsg::Message& message,
                            const std::string& where, bool withData) {
  RecordTape tape;
  std::vector<kivreader::Warning> met;
  kivreader::messageRecord(tape, message, where, {withData}, met);
  return tape;
}

RecordTape failureRecord(const std::string& name, const std::string& code,
                         const std::string& message) {
  RecordTape tape;
  kivreader::failureRecord(tape, name, code, message);
  return tape;
}

int recordSchema() {
  return kivreader::kJsonSchemaVersion;
}

py::object recordObject(const RecordTape& tape) {
  using Kind = RecordTape::Kind;
  // Keys repeat in every recipient and attachment: each is made once, and
  // interned as json.loads() would.
  std::unordered_map<std::string_view, py::object> keys;
  // The dicts and lists being filled, each with the key it goes under in
  // the dict that holds it.
  std::vector<std::pair<py::object, py::object>> open;
  py::object key;
  py::object result;
  const char* texts = tape.texts.data();
  for (const RecordTape::Token& t : tape.tokens) {
    const std::string_view text(texts + t.offset, t.size);
    py::object value;
    switch (t.kind) {
      case Kind::EndObject:
      case Kind::EndArray:
        value = std::move(open.back().first);
        key = std::move(open.back().second);
        open.pop_back();
        break;
      case Kind::BeginObject:
        open.emplace_back(checked(PyDict_New()), std::move(key));
        continue;
      case Kind::BeginArray:
        open.emplace_back(checked(PyList_New(0)), std::move(key));
        continue;
      case Kind::Key: {
        py::object& made = keys[text];
        if (!made) {
          PyObject* name = PyUnicode_DecodeUTF8(
              text.data(), Py_ssize_t(text.size()), nullptr);
          if (name != nullptr) {
            PyUnicode_InternInPlace(&name);
          }
          made = checked(name);
        }
        key = made;
        continue;
      }
      case Kind::String:
        value = checked(PyUnicode_DecodeUTF8(text.data(),
                                             Py_ssize_t(text.size()), nullptr));
        break;
      case Kind::FileName:
        value = checked(PyUnicode_DecodeUTF8(
            text.data(), Py_ssize_t(text.size()), "surrogatepass"));
        break;
      case Kind::Integer:
        value = checked(PyLong_FromLongLong(t.integer));
        break;
      case Kind::Real:
        value = checked(PyFloat_FromDouble(t.real));
        break;
      case Kind::True:
        value = py::bool_(true);
        break;
      case Kind::False:
        value = py::bool_(false);
        break;
      case Kind::Null:
        value = py::none();
        break;
    }
    if (open.empty()) {
      result = std::move(value);
    } else if (PyDict_Check(open.back().first.ptr())) {
      if (PyDict_SetItem(open.back().first.ptr(), key.ptr(), value.ptr()) !=
          0) {
        throw py::error_already_set();
      }
    } else if (PyList_Append(open.back().first.ptr(), value.ptr()) != 0) {
      throw py::error_already_set();
    }
  }
  return result;
}

}  // namespace kivpy
