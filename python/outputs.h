// What a message becomes, as the tool makes it and by the same code: its
// record as dicts (to_dict), its MIME (to_eml), its page (to_html). Each is
// made without the GIL and raises what it met as DamageWarning.

#ifndef KIVMSG_PYTHON_OUTPUTS_H_
#define KIVMSG_PYTHON_OUTPUTS_H_

#include <string>

#include <pybind11/pybind11.h>

#include "python/views.h"

namespace kivpy {

// The record of the file at `path`, or of the file held in `data`, its
// "file" key `name`, as `kivmsg json` prints it.
py::object recordOfPath(const std::string& path, const std::string& name,
                        bool withData);
py::object recordOfData(const py::bytes& data, const std::string& name,
                        bool withData);

// Attachment sizes, and with_data their bytes, are read from the file. An
// embedded message's dict is its part of the record of its file, with its
// warnings.
py::object messageRecord(const MessageView& v, bool withData);
// The message as `kivmsg eml` writes it (keepRtf: `--keep-rtf`); attachment
// data is read as it is encoded.
py::bytes messageEml(const MessageView& v, bool keepRtf);
// The page `kivmsg html` writes; the data of the images it shows inline is
// read.
py::str messageHtml(const MessageView& v);

}  // namespace kivpy

#endif  // KIVMSG_PYTHON_OUTPUTS_H_
