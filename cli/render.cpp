#include "cli/render.h"

#include <algorithm>
#include <cstdio>

#include "cli/base64.h"
#include "convert/htmltext.h"
#include "message/textcodec.h"

namespace kivcli {
namespace {

using Json = nlohmann::ordered_json;

Json addressJson(const Address& a) {
  return {
      {"name", a.name}, {"address", a.address}, {"addressType", a.addressType}};
}

Json addressListJson(const std::vector<Address>& list) {
  Json array = Json::array();
  for (const Address& a : list) {
    array.push_back(addressJson(a));
  }
  return array;
}

// Columns a character takes on a terminal: two for the wide characters of
// East Asian scripts, one for the rest. Enough to line a table up.
std::size_t columnsOf(char32_t cp) {
  const bool wide =
      (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
      (cp >= 0x20000 && cp <= 0x3FFFD);
  return wide ? 2 : 1;
}

// Calls visit(begin, length, columns) for each character of valid UTF-8.
template <typename Visit>
void eachCharacter(const std::string& utf8, Visit&& visit) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    length = std::min(length, utf8.size() - i);
    char32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    if (!visit(i, length, columnsOf(cp))) {
      return;
    }
    i += length;
  }
}

std::size_t columns(const std::string& utf8) {
  std::size_t total = 0;
  eachCharacter(utf8, [&](std::size_t, std::size_t, std::size_t width) {
    total += width;
    return true;
  });
  return total;
}

// `utf8` padded to `width` columns, or cut to width - 1 and an ellipsis.
std::string fitted(const std::string& utf8, std::size_t width) {
  const std::size_t have = columns(utf8);
  if (have <= width) {
    return utf8 + std::string(width - have, ' ');
  }
  std::string out;
  std::size_t used = 0;
  eachCharacter(utf8,
                [&](std::size_t begin, std::size_t length, std::size_t w) {
                  if (used + w > width - 1) {
                    return false;
                  }
                  out.append(utf8, begin, length);
                  used += w;
                  return true;
                });
  return out + std::string(width - 1 - used, ' ') + "\u2026";
}

}  // namespace

Json failureJson(const std::string& file, const std::string& code,
                 const std::string& message) {
  Json j;
  j["schema"] = kJsonSchemaVersion;
  j["file"] = file;
  j["ok"] = false;
  j["error"] = {{"code", code}, {"message", message}};
  return j;
}

Json messageJson(const Message& m, const JsonOptions& options) {
  if (!m.opened()) {
    return failureJson(m.file, resultName(m.openResult), m.error);
  }
  Json j;
  j["schema"] = kJsonSchemaVersion;
  j["file"] = m.file;
  j["ok"] = true;
  j["subject"] = m.subject;
  j["from"] = addressJson(m.sender);
  j["to"] = addressListJson(m.to);
  j["cc"] = addressListJson(m.cc);
  j["displayTo"] = m.displayTo;
  j["displayCc"] = m.displayCc;
  j["recipients"] = addressListJson(m.recipients);
  j["messageId"] = m.messageId;
  j["headers"] = m.smtpHeaders;
  j["body"] = m.textBody;
  j["htmlBody"] = m.htmlBody;
  j["rtfCompressed"] =
      base64Encode(m.rtfCompressed.data(), m.rtfCompressed.size());
  j["codePage"] = m.codePage;
  j["codePageRecorded"] = m.codePageRecorded;
  Json attachments = Json::array();
  for (const Attachment& a : m.attachments) {
    Json one = {{"fileName", a.fileName},
                {"mimeTag", a.mimeTag},
                {"size", a.data.size()}};
    if (options.withData) {
      one["data"] = base64Encode(a.data.data(), a.data.size());
    }
    attachments.push_back(std::move(one));
  }
  j["attachments"] = std::move(attachments);
  Json warnings = Json::array();
  if (m.parseError) {
    warnings.push_back(
        "a property stream could not be read; the rest of its storage was "
        "skipped");
  }
  j["warnings"] = std::move(warnings);
  return j;
}

std::string jsonLine(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string jsonLine(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string readableBody(const Message& m) {
  if (!m.textBody.empty()) {
    return m.textBody;
  }
  if (!m.htmlBody.empty()) {
    return kivconvert::htmlToText(m.htmlBody);
  }
  return std::string();
}

std::string showText(const Message& m, const Style& style) {
  std::string out;
  auto header = [&](const char* label, const std::string& value, bool always) {
    if (value.empty() && !always) {
      return;
    }
    std::string padded = label;
    padded.resize(12, ' ');
    out += style.bold(padded);
    out += printableLine(value);
    out += '\n';
  };
  header("Subject:", m.subject, true);
  header("From:", formatAddress(m.sender), true);
  header("To:", formatAddressList(m.to), true);
  header("Cc:", formatAddressList(m.cc), false);
  header("Message-ID:", m.messageId, false);
  out += '\n';

  std::string body = readableBody(m);
  if (body.empty()) {
    body = m.rtfCompressed.empty()
               ? "(no body)\n"
               : "(the body is kept only as RTF: kivmsg body --rtf)\n";
  }
  out += printable(body, true);
  if (out.back() != '\n') {
    out += '\n';
  }

  if (!m.attachments.empty()) {
    std::vector<std::string> names;
    std::vector<std::string> types;
    std::size_t nameWidth = 4;
    std::size_t typeWidth = 4;
    for (const Attachment& a : m.attachments) {
      names.push_back(a.fileName.empty() ? "(no name)"
                                         : printableLine(a.fileName));
      types.push_back(printableLine(a.mimeTag));
      nameWidth =
          std::max(nameWidth, std::min<std::size_t>(columns(names.back()), 40));
      typeWidth =
          std::max(typeWidth, std::min<std::size_t>(columns(types.back()), 30));
    }
    out += '\n';
    out += style.bold("Attachments:");
    out += '\n';
    out += style.bold("    #  " + fitted("Name", nameWidth) + "  " +
                      fitted("Type", typeWidth) + "        Size");
    out += '\n';
    for (std::size_t i = 0; i < m.attachments.size(); ++i) {
      char position[24];
      std::snprintf(position, sizeof position, "%5zu", i + 1);
      char size[24];
      std::snprintf(size, sizeof size, "%12zu", m.attachments[i].data.size());
      out += std::string(position) + "  " + fitted(names[i], nameWidth) + "  " +
             fitted(types[i], typeWidth) + size + '\n';
    }
  }
  return out;
}

}  // namespace kivcli
