#include "cli/props.h"

#include <cmath>
#include <cstdio>

#include "cli/terminal.h"
#include "common/base64.h"
#include "message/tags.h"

namespace kivcli {

using kivcommon::base64Encode;
namespace {

using Json = nlohmann::ordered_json;
using kivmsg::Property;

// What the text listing keeps of a value: enough to recognise it on one
// line; the JSON form has it whole.
constexpr std::size_t kTextShownBytes = 80;
constexpr std::size_t kBinaryShownBytes = 32;

std::string hex4(std::uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v);
  return text;
}

// The attachment's data is read only when asked (extract, json
// --with-data): the listing says what it holds, not its bytes.
bool isUnreadData(const Property& p) {
  return p.id == kivmsg::kIdAttachData && p.type == kivmsg::kTypeBinary;
}

Json valueJson(const Property& p) {
  using namespace kivmsg;
  if (p.isMultiple()) {
    Json array = Json::array();
    for (const Property& v : p.values) {
      array.push_back(valueJson(v));
    }
    return array;
  }
  switch (p.type) {
    case kTypeInteger16:
    case kTypeInteger32:
    case kTypeInteger64:
    case kTypeErrorCode:
      return p.integer;
    case kTypeBoolean:
      return p.integer != 0;
    case kTypeCurrency:
      return static_cast<double>(p.integer) / 10000;
    case kTypeFloating32:
    case kTypeFloating64:
      // JSON has no NaN nor infinity.
      return std::isfinite(p.real) ? Json(p.real) : Json();
    case kTypeFloatingTime: {
      const std::string text = formatFloatingTime(p.real);
      return text.empty() ? Json() : Json(text);
    }
    case kTypeTime:
      return formatTime(p.integer);
    case kTypeString:
    case kTypeString8:
      return p.text;
    case kTypeGuid:
      if (p.bytes.size() == sizeof(Guid::bytes)) {
        Guid g;
        std::copy(p.bytes.begin(), p.bytes.end(), g.bytes);
        return guidText(g);
      }
      return base64Encode(p.bytes.data(), p.bytes.size());
    case kTypeObject:
      return nullptr;
    default:
      if (isUnreadData(p)) {
        return nullptr;
      }
      return base64Encode(p.bytes.data(), p.bytes.size());
  }
}

// `data`, where given, is the attachment's data, read for its property.
Json propertyList(const kivmsg::PropertyList& list,
                  const kivmsg::NameMap* names,
                  const kivmsg::AttachmentData* data = nullptr) {
  Json array = Json::array();
  for (const Property& p : list.items) {
    Json one = propertyJson(p, names);
    if (data != nullptr && isUnreadData(p)) {
      const kivmsg::Bytes bytes = data->bytes();
      one["value"] = base64Encode(bytes.data(), bytes.size());
    }
    array.push_back(std::move(one));
  }
  return array;
}

std::string shortened(const std::string& text) {
  if (text.size() <= kTextShownBytes) {
    return "\"" + printableLine(text) + "\"";
  }
  // Cut at a character's start, never inside one.
  std::size_t cut = kTextShownBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return "\"" + printableLine(text.substr(0, cut)) + "\"\u2026 (" +
         std::to_string(text.size()) + " bytes)";
}

std::string hexText(const kivmsg::Bytes& bytes) {
  std::string out;
  const std::size_t shown = std::min(bytes.size(), kBinaryShownBytes);
  for (std::size_t i = 0; i < shown; ++i) {
    char two[4];
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  if (shown < bytes.size()) {
    out += "\u2026";
  }
  return out + " (" + std::to_string(bytes.size()) + " bytes)";
}

std::string nameText(const Property& p, const kivmsg::NameMap* names) {
  if (p.id >= kivmsg::kFirstNamedId) {
    const kivmsg::PropertyName* n =
        names != nullptr ? names->nameOf(p.id) : nullptr;
    if (n == nullptr) {
      return "(not in the named-property map)";
    }
    const char* canonical = kivmsg::canonicalName(*n);
    const char* set = kivmsg::propertySetName(n->set);
    std::string where = set != nullptr ? set : kivmsg::guidText(n->set);
    where += n->isString ? " \"" + printableLine(n->string) + "\""
                         : " " + std::to_string(n->lid);
    return canonical != nullptr ? std::string(canonical) + " (" + where + ")"
                                : "(" + where + ")";
  }
  const char* canonical = kivmsg::canonicalName(p.id, p.type);
  return canonical != nullptr ? canonical : "";
}

// The first bytes of an attachment's data, as the listing shows binaries.
std::string dataText(const kivmsg::AttachmentData& data) {
  kivmsg::Bytes first(kBinaryShownBytes);
  first.resize(data.read(0, first.data(), first.size()));
  std::string out;
  for (unsigned char b : first) {
    char two[4];
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  const std::uint32_t size = data.size();
  return out + (size > first.size() ? "\u2026" : "") + " (" +
         std::to_string(size) + " bytes)";
}

// `data`, for an attachment, is its data: its first bytes shown
// `withData`, else only the size its directory entry claims.
void listProperties(const kivmsg::PropertyList& list,
                    const kivmsg::NameMap* names, const std::string& indent,
                    const kivmsg::AttachmentData* data, bool withData,
                    std::string& out) {
  for (const Property& p : list.items) {
    out += indent + hex4(p.id) + " " + hex4(p.type) + "  ";
    const std::string name = nameText(p, names);
    out += name.empty() ? "" : name + "  ";
    if (data != nullptr && isUnreadData(p)) {
      out += withData ? dataText(*data)
                      : "(" + std::to_string(data->declaredSize()) +
                            " bytes, not read: --with-data shows them)";
    } else {
      out += propertyValueText(p);
    }
    out += "\n";
  }
}

void listMessage(const kivmsg::Message& m, const std::string& indent,
                 bool withData, std::string& out) {
  const kivmsg::NameMap* names = m.names.get();
  listProperties(m.properties, names, indent, nullptr, false, out);
  for (const kivmsg::Recipient& r : m.recipients) {
    out += indent + "recipient " + std::to_string(r.number) + "\n";
    listProperties(r.properties, names, indent + "  ", nullptr, false, out);
  }
  for (const kivmsg::Attachment& a : m.attachments) {
    out += indent + "attachment " + std::to_string(a.number) + "\n";
    listProperties(a.properties, names, indent + "  ", &a.data, withData, out);
    if (a.message) {
      out += indent + "  embedded message\n";
      listMessage(*a.message, indent + "    ", withData, out);
    }
  }
}

}  // namespace

Json propertyJson(const Property& p, const kivmsg::NameMap* names) {
  Json j;
  j["id"] = hex4(p.id);
  j["type"] = hex4(p.type);
  const kivmsg::PropertyName* named = nullptr;
  if (p.id >= kivmsg::kFirstNamedId && names != nullptr) {
    named = names->nameOf(p.id);
  }
  const char* canonical = named != nullptr ? kivmsg::canonicalName(*named)
                          : p.id < kivmsg::kFirstNamedId
                              ? kivmsg::canonicalName(p.id, p.type)
                              : nullptr;
  if (canonical != nullptr) {
    j["name"] = canonical;
  }
  if (named != nullptr) {
    j["set"] = kivmsg::guidText(named->set);
    if (named->isString) {
      j["string"] = named->string;
    } else {
      j["lid"] = named->lid;
    }
  }
  j["value"] = valueJson(p);
  return j;
}

Json propertiesJson(const kivmsg::Message& m, bool withData) {
  const kivmsg::NameMap* names = m.names.get();
  Json j;
  j["properties"] = propertyList(m.properties, names);
  Json recipients = Json::array();
  for (const kivmsg::Recipient& r : m.recipients) {
    recipients.push_back({{"properties", propertyList(r.properties, names)}});
  }
  j["recipients"] = std::move(recipients);
  Json attachments = Json::array();
  for (const kivmsg::Attachment& a : m.attachments) {
    Json one;
    one["properties"] =
        propertyList(a.properties, names, withData ? &a.data : nullptr);
    if (a.message) {
      one["message"] = propertiesJson(*a.message, withData);
    }
    attachments.push_back(std::move(one));
  }
  j["attachments"] = std::move(attachments);
  return j;
}

std::string propertyValueText(const Property& p) {
  using namespace kivmsg;
  if (p.isMultiple()) {
    std::string out = "[";
    for (std::size_t i = 0; i < p.values.size(); ++i) {
      out += (i > 0 ? ", " : "") + propertyValueText(p.values[i]);
    }
    return out + "]";
  }
  switch (p.type) {
    case kTypeString:
    case kTypeString8:
      return shortened(p.text);
    case kTypeObject:
      return "(object)";
    case kTypeBinary:
      return isUnreadData(p) ? "(attachment data, not read)" : hexText(p.bytes);
    default:
      break;
  }
  const Json value = valueJson(p);
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_null() && !p.bytes.empty()) {
    return hexText(p.bytes);
  }
  if (value.is_null()) {
    return "(none)";
  }
  if (value.is_string() || value.is_number() || value.is_boolean()) {
    return value.dump();
  }
  return hexText(p.bytes);
}

std::string propertiesText(const kivmsg::Message& message, bool withData) {
  std::string out;
  listMessage(message, "", withData, out);
  return out;
}

std::string jsonLine(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string jsonLine(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kivcli
