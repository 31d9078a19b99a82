#include "testhost/report.h"

#include "common/sha256.h"
#include "testhost/platform.h"

namespace kivhost {

nlohmann::ordered_json digest(const std::string& bytes) {
  nlohmann::ordered_json d;
  d["len"] = bytes.size();
  d["sha256"] = kivcommon::sha256Hex(bytes.data(), bytes.size());
  return d;
}

nlohmann::ordered_json digest(const std::vector<unsigned char>& bytes) {
  nlohmann::ordered_json d;
  d["len"] = bytes.size();
  d["sha256"] = kivcommon::sha256Hex(bytes.data(), bytes.size());
  return d;
}

nlohmann::ordered_json digest(const Host& host, REALstring string) {
  if (string == nullptr) {
    return nullptr;
  }
  return digest(host.bytesOf(string));
}

std::string latin1ToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

void appendEscape(std::string& out, std::uint32_t unit) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kHex[(unit >> shift) & 0xF];
  }
}

// The code point of the UTF-8 sequence at `i`, which moves past it; U+FFFD
// for a byte that starts no well-formed sequence.
std::uint32_t nextCodePoint(const std::string& text, std::size_t& i) {
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  const unsigned char lead = byte(i);
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  if (length == 0 || i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) >> 6) != 0x2) {
      ++i;
      return 0xFFFD;
    }
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  i += length;
  if (code < kSmallest[length] || code > 0x10FFFF ||
      (code >= 0xD800 && code < 0xE000)) {
    return 0xFFFD;
  }
  return code;
}

void appendString(std::string& out, const std::string& text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const std::uint32_t code = nextCodePoint(text, i);
    switch (code) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (code >= 0x20 && code < 0x7F) {
          out += static_cast<char>(code);
        } else if (code < 0x10000) {
          appendEscape(out, code);
        } else {
          appendEscape(out, 0xD800 + ((code - 0x10000) >> 10));
          appendEscape(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
        }
    }
  }
  out += '"';
}

void appendValue(std::string& out, const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& item : value.items()) {
      out += first ? "" : ", ";
      first = false;
      appendString(out, item.key());
      out += ": ";
      appendValue(out, item.value());
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (std::size_t k = 0; k < value.size(); ++k) {
      out += k == 0 ? "" : ", ";
      appendValue(out, value[k]);
    }
    out += ']';
  } else if (value.is_string()) {
    appendString(out, value.get<std::string>());
  } else {
    out += value.dump();
  }
}

// A method's string result, digested and handed back to the host.
nlohmann::ordered_json takeString(Host& host, REALstring string) {
  nlohmann::ordered_json d = digest(host, string);
  host.releaseString(string);
  return d;
}

nlohmann::ordered_json takeBlock(Host& host, REALmemoryBlock block) {
  if (block == nullptr) {
    return nullptr;
  }
  nlohmann::ordered_json d = digest(host.bytesOf(block));
  host.releaseBlock(block);
  return d;
}

}  // namespace

std::string toLine(const nlohmann::ordered_json& value) {
  std::string out;
  appendValue(out, value);
  return out;
}

nlohmann::ordered_json reportFile(Host& host, REALobject instance,
                                  const std::string& path) {
  REALstring name = host.newString(path);
  StdoutCapture capture;
  if (!capture.begin()) {
    host.releaseString(name);
    throw HostError("cannot capture standard output");
  }
  std::int32_t result;
  try {
    result = host.callInteger(instance, kParseMSGFile, name);
  } catch (...) {
    capture.end();
    host.releaseString(name);
    throw;
  }
  const std::string visiting = capture.end();
  host.releaseString(name);

  nlohmann::ordered_json report;
  report["file"] = baseName(path);
  report["result"] = result;
  for (const std::string& property : kStringProperties) {
    report[property] = digest(host, host.stringProperty(instance, property));
  }
  const std::int32_t count =
      host.callInteger(instance, kGetNumberOfAttachments);
  report["count"] = count;
  nlohmann::ordered_json attachments = nlohmann::ordered_json::array();
  for (std::int32_t i = 0; i < count; ++i) {
    nlohmann::ordered_json a;
    a["name"] =
        takeString(host, host.callString(instance, kGetAttachmentName, i));
    a["mime"] =
        takeString(host, host.callString(instance, kGetAttachmentMIMETag, i));
    a["data"] =
        takeBlock(host, host.callMemoryBlock(instance, kGetAttachmentData, i));
    attachments.push_back(std::move(a));
  }
  report["attachments"] = std::move(attachments);
  report["visiting"] = latin1ToUtf8(visiting);
  return report;
}

}  // namespace kivhost
