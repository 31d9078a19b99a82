#include "cli/message_json.h"

#include <cmath>
#include <optional>
#include <utility>

#include "cli/base64.h"
#include "cli/bodies.h"
#include "cli/warnings.h"

namespace kivcli {
namespace {

using Json = nlohmann::ordered_json;

Json timeJson(const std::optional<kivmsg::Time>& t) {
  return t ? Json(kivmsg::formatTime(t->ticks)) : Json();
}

template <typename T>
Json optionalJson(const std::optional<T>& v) {
  return v ? Json(*v) : Json();
}

// Key by key: an initializer list copies every value once more, which
// costs its share on 10,000 recipients.
Json addressJson(const kivmsg::Address& a) {
  Json j = Json::object();
  j["name"] = a.name;
  j["address"] = a.address;
  j["addressType"] = a.addressType;
  j["smtpAddress"] = a.smtpAddress;
  return j;
}

const char* recipientTypeName(kivmsg::RecipientType type) {
  switch (type) {
    case kivmsg::RecipientType::Originator:
      return "originator";
    case kivmsg::RecipientType::To:
      return "to";
    case kivmsg::RecipientType::Cc:
      return "cc";
    case kivmsg::RecipientType::Bcc:
      return "bcc";
    case kivmsg::RecipientType::Unknown:
      break;
  }
  return nullptr;
}

Json recipientsOfType(const kivmsg::Message& m, kivmsg::RecipientType type) {
  Json array = Json::array();
  for (const kivmsg::Recipient& r : m.recipients) {
    if (r.type == type) {
      array.push_back(addressJson(r.address));
    }
  }
  return array;
}

Json methodJson(const std::optional<std::uint32_t>& method) {
  if (!method) {
    return nullptr;
  }
  switch (static_cast<kivmsg::AttachMethod>(*method)) {
    case kivmsg::AttachMethod::None:
      return "none";
    case kivmsg::AttachMethod::ByValue:
      return "byValue";
    case kivmsg::AttachMethod::ByReference:
      return "byReference";
    case kivmsg::AttachMethod::ByReferenceOnly:
      return "byReferenceOnly";
    case kivmsg::AttachMethod::EmbeddedMessage:
      return "embeddedMessage";
    case kivmsg::AttachMethod::Storage:
      return "ole";
    case kivmsg::AttachMethod::ByWebReference:
      return "byWebReference";
  }
  return "unknown";
}

const char* kindName(kivmsg::ItemKind kind) {
  switch (kind) {
    case kivmsg::ItemKind::Mail:
      return "mail";
    case kivmsg::ItemKind::Appointment:
      return "appointment";
    case kivmsg::ItemKind::Contact:
      return "contact";
    case kivmsg::ItemKind::Task:
      return "task";
    case kivmsg::ItemKind::Note:
      return "note";
    case kivmsg::ItemKind::Journal:
      return "journal";
  }
  return "mail";
}

Json bodySourceJson(BodySource source) {
  const char* name = sourceName(source);
  return name != nullptr ? Json(name) : Json();
}

Json messageKeys(const kivmsg::Message& m, const JsonOptions& options);

Json attachmentJson(const kivmsg::Attachment& a, const JsonOptions& options) {
  Json j;
  j["fileName"] = a.longName.empty() ? a.shortName : a.longName;
  j["shortName"] = a.shortName;
  j["displayName"] = a.displayName;
  j["extension"] = a.extension;
  j["mimeTag"] = a.mimeTag;
  j["method"] = methodJson(a.method);
  j["contentId"] = a.contentId;
  j["contentLocation"] = a.contentLocation;
  j["hidden"] = a.hidden;
  j["renderingPosition"] = optionalJson(a.renderingPosition);
  // What the file delivers, found without reading a byte of it.
  j["size"] = a.data.present() ? a.data.size() : 0;
  if (options.withData && a.data.present()) {
    const kivmsg::Bytes bytes = a.data.bytes();
    j["data"] = base64Encode(bytes.data(), bytes.size());
  }
  if (a.message) {
    j["message"] = messageKeys(*a.message, options);
  }
  return j;
}

Json appointmentJson(const kivmsg::Appointment& a) {
  return {{"start", timeJson(a.start)}, {"end", timeJson(a.end)},
          {"location", a.location},     {"allDay", a.allDay},
          {"recurring", a.recurring},   {"meeting", a.meeting},
          {"organizer", a.organizer}};
}

Json contactJson(const kivmsg::Contact& c) {
  Json emails = Json::array();
  for (const kivmsg::ContactEmail& e : c.emails) {
    emails.push_back({{"displayName", e.displayName},
                      {"address", e.address},
                      {"addressType", e.addressType}});
  }
  Json phones = Json::array();
  for (const kivmsg::ContactPhone& p : c.phones) {
    phones.push_back({{"kind", p.kind}, {"number", p.number}});
  }
  return {{"displayName", c.displayName}, {"fileUnder", c.fileUnder},
          {"givenName", c.givenName},     {"middleName", c.middleName},
          {"surname", c.surname},         {"title", c.title},
          {"company", c.company},         {"department", c.department},
          {"emails", std::move(emails)},  {"phones", std::move(phones)},
          {"homeAddress", c.homeAddress}, {"workAddress", c.workAddress}};
}

Json taskJson(const kivmsg::Task& t) {
  Json percent;
  if (t.percentComplete && std::isfinite(*t.percentComplete)) {
    percent = *t.percentComplete;
  }
  return {{"start", timeJson(t.start)},
          {"due", timeJson(t.due)},
          {"status", optionalJson(t.status)},
          {"percentComplete", std::move(percent)},
          {"complete", t.complete},
          {"owner", t.owner}};
}

Json messageKeys(const kivmsg::Message& m, const JsonOptions& options) {
  Json j;
  j["messageClass"] = m.messageClass;
  j["kind"] = kindName(m.kind);
  j["subject"] = m.subject;
  j["date"] = timeJson(m.sent ? m.sent : m.received ? m.received : m.created);
  j["sent"] = timeJson(m.sent);
  j["received"] = timeJson(m.received);
  j["created"] = timeJson(m.created);
  j["modified"] = timeJson(m.modified);
  j["from"] = addressJson(m.sender);
  j["sentRepresenting"] = addressJson(m.sentRepresenting);
  j["to"] = recipientsOfType(m, kivmsg::RecipientType::To);
  j["cc"] = recipientsOfType(m, kivmsg::RecipientType::Cc);
  j["bcc"] = recipientsOfType(m, kivmsg::RecipientType::Bcc);
  j["displayTo"] = m.displayTo;
  j["displayCc"] = m.displayCc;
  j["displayBcc"] = m.displayBcc;
  Json recipients = Json::array();
  for (const kivmsg::Recipient& r : m.recipients) {
    Json one = addressJson(r.address);
    const char* type = recipientTypeName(r.type);
    one["type"] = type != nullptr ? Json(type) : Json();
    recipients.push_back(std::move(one));
  }
  j["recipients"] = std::move(recipients);
  j["messageId"] = m.internetMessageId;
  j["inReplyTo"] = m.inReplyTo;
  j["references"] = m.references;
  j["conversationTopic"] = m.conversationTopic;
  j["importance"] = optionalJson(m.importance);
  j["priority"] = optionalJson(m.priority);
  j["sensitivity"] = optionalJson(m.sensitivity);
  j["flags"] = m.flags ? Json{{"value", *m.flags},
                              {"read", m.read()},
                              {"unsent", m.unsent()},
                              {"hasAttachments", m.hasAttachments()}}
                       : Json();
  j["categories"] = m.categories;
  j["headers"] = m.headers;
  Body text = textBody(m);
  j["body"] = std::move(text.text);
  j["bodySource"] = bodySourceJson(text.source);
  Body html = htmlBody(m);
  j["htmlBody"] = std::move(html.text);
  j["htmlBodySource"] = bodySourceJson(html.source);
  j["rtfCompressed"] =
      base64Encode(m.rtfCompressed.data(), m.rtfCompressed.size());
  j["codePage"] = m.codePage;
  j["codePageRecorded"] = m.codePageRecorded;
  Json attachments = Json::array();
  for (const kivmsg::Attachment& a : m.attachments) {
    attachments.push_back(attachmentJson(a, options));
  }
  j["attachments"] = std::move(attachments);
  if (m.appointment) {
    j["appointment"] = appointmentJson(*m.appointment);
  }
  if (m.contact) {
    j["contact"] = contactJson(*m.contact);
  }
  if (m.task) {
    j["task"] = taskJson(*m.task);
  }
  return j;
}

}  // namespace

Json messageJson(const kivmsg::Message& m, const JsonOptions& options) {
  Json j = messageKeys(m, options);
  j["warnings"] = warningsJson(gatherWarnings(m));
  return j;
}

Json fileJson(const std::string& file, const kivmsg::Message& m,
              const JsonOptions& options) {
  Json j;
  j["schema"] = kJsonSchemaVersion;
  j["file"] = file;
  j["ok"] = true;
  Json keys = messageJson(m, options);
  for (auto& [key, value] : keys.items()) {
    j[key] = std::move(value);
  }
  return j;
}

Json failureJson(const std::string& file, const std::string& code,
                 const std::string& message, int schema) {
  Json j;
  j["schema"] = schema;
  j["file"] = file;
  j["ok"] = false;
  j["error"] = {{"code", code}, {"message", message}};
  return j;
}

std::string jsonLine(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string jsonLine(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kivcli
