#include "python/outputs.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "mime/eml.h"
#include "python/damage.h"
#include "python/record.h"
#include "python/values.h"
#include "reader/page.h"
#include "reader/record_tape.h"
#include "reader/warnings.h"

namespace kivpy {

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

py::bytes messageEml(const MessageView& v, bool keepRtf) {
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
        v.where, met, kivmime::EmlOptions{keepRtf});
  }
  py::bytes bytes(eml);
  warnOfDataDamage(v.owner, v.where, *v.message);
  warnOf(v, met);
  return bytes;
}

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

}  // namespace kivpy
