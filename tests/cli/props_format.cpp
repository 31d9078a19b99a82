#include "tests/cli/props_format.h"

#include <cctype>
#include <set>

namespace clitest {
namespace {

using nlohmann::json;

// Standard base64 with its padding; checked by hand, since a regular
// expression recurses once per character (a stack overflow on an
// attachment's megabytes).
bool isBase64(const std::string& text) {
  if (text.size() % 4 != 0) {
    return false;
  }
  const std::size_t padding =
      text.size() >= 2 && text.compare(text.size() - 2, 2, "==") == 0 ? 2
      : !text.empty() && text.back() == '='                           ? 1
                                                                      : 0;
  for (std::size_t i = 0; i + padding < text.size(); ++i) {
    const char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') {
      return false;
    }
  }
  return true;
}

// `text` has the form of `pattern`, character by character: 'h' a
// lowercase hex digit, 'H' an uppercase one, 'd' a decimal digit, any other
// character itself.
bool hasForm(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char p = pattern[i];
    const bool ok = p == 'h'   ? (std::isdigit(static_cast<unsigned char>(c)) ||
                                (c >= 'a' && c <= 'f'))
                    : p == 'H' ? (std::isdigit(static_cast<unsigned char>(c)) ||
                                  (c >= 'A' && c <= 'F'))
                    : p == 'd'
                        ? std::isdigit(static_cast<unsigned char>(c)) != 0
                        : c == p;
    if (!ok) {
      return false;
    }
  }
  return true;
}

bool isGuid(const std::string& text) {
  return hasForm(text, "hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh");
}

// YYYY-MM-DDTHH:MM:SS[.fffffff]Z, the year of four digits or more, a sign
// before a negative one.
bool isTime(std::string text) {
  if (!text.empty() && text[0] == '-') {
    text.erase(0, 1);
  }
  while (text.size() > 4 && std::isdigit(static_cast<unsigned char>(text[0])) &&
         std::isdigit(static_cast<unsigned char>(text[4]))) {
    text.erase(0, 1);  // a year past 9999
  }
  return hasForm(text, "dddd-dd-ddTdd:dd:ddZ") ||
         hasForm(text, "dddd-dd-ddTdd:dd:dd.dddddddZ");
}

class Checker {
 public:
  std::vector<std::string> errors;

  void line(const json& j) {
    if (!j.is_object()) {
      fail("line", "not an object");
      return;
    }
    if (j.value("ok", true) == false) {
      keys("line", j, {"schema", "file", "ok", "error"}, {});
      const json& e = j.value("error", json());
      keys("error", e, {"code", "message"}, {});
      expect("error",
             e.value("code", json()).is_string() &&
                 e.value("message", json()).is_string(),
             "code and message are strings");
    } else {
      keys("line", j, {"schema", "file", "ok", "message"}, {});
      expect("ok", j.value("ok", json()) == true, "true");
      message("message", j.value("message", json()));
    }
    expect("schema", j.value("schema", json()) == 1, "1");
    expect("file", j.value("file", json()).is_string(), "a string");
  }

 private:
  void fail(const std::string& where, const std::string& what) {
    errors.push_back(where + ": " + what);
  }
  void expect(const std::string& where, bool ok, const std::string& what) {
    if (!ok) {
      fail(where, "should be " + what);
    }
  }

  // `j` has every key of `required`, and no key outside it and `optional`.
  void keys(const std::string& where, const json& j,
            const std::set<std::string>& required,
            const std::set<std::string>& optional) {
    if (!j.is_object()) {
      fail(where, "not an object");
      return;
    }
    for (const std::string& k : required) {
      if (!j.contains(k)) {
        fail(where, "no key " + k);
      }
    }
    for (const auto& item : j.items()) {
      if (required.count(item.key()) == 0 && optional.count(item.key()) == 0) {
        fail(where, "a key " + item.key() + " the layout does not have");
      }
    }
  }

  void message(const std::string& where, const json& m) {
    keys(where, m, {"properties", "recipients", "attachments"}, {});
    if (!m.is_object()) {
      return;
    }
    properties(where + ".properties", m.value("properties", json()), false);
    const json& recipients = m.value("recipients", json());
    expect(where + ".recipients", recipients.is_array(), "an array");
    for (std::size_t i = 0; recipients.is_array() && i < recipients.size();
         ++i) {
      const std::string at = where + ".recipients[" + std::to_string(i) + "]";
      keys(at, recipients[i], {"properties"}, {});
      properties(at + ".properties", recipients[i].value("properties", json()),
                 false);
    }
    const json& attachments = m.value("attachments", json());
    expect(where + ".attachments", attachments.is_array(), "an array");
    for (std::size_t i = 0; attachments.is_array() && i < attachments.size();
         ++i) {
      const std::string at = where + ".attachments[" + std::to_string(i) + "]";
      const json& a = attachments[i];
      keys(at, a, {"properties"}, {"message"});
      properties(at + ".properties", a.value("properties", json()), true);
      if (a.is_object() && a.contains("message")) {
        message(at + ".message", a["message"]);
      }
    }
  }

  void properties(const std::string& where, const json& list, bool attachment) {
    if (!list.is_array()) {
      fail(where, "not an array");
      return;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      property(where + "[" + std::to_string(i) + "]", list[i], attachment);
    }
  }

  void property(const std::string& where, const json& p, bool attachment) {
    keys(where, p, {"id", "type", "value"}, {"name", "set", "lid", "string"});
    if (!p.is_object()) {
      return;
    }
    const json& id = p.value("id", json());
    const json& type = p.value("type", json());
    if (!id.is_string() || !hasForm(id.get<std::string>(), "HHHH") ||
        !type.is_string() || !hasForm(type.get<std::string>(), "HHHH")) {
      fail(where, "id and type should be 4 uppercase hex digits");
      return;
    }
    const unsigned idValue = std::stoul(id.get<std::string>(), nullptr, 16);
    const unsigned typeValue = std::stoul(type.get<std::string>(), nullptr, 16);
    if (p.contains("name")) {
      expect(where + ".name",
             p["name"].is_string() && !p["name"].get<std::string>().empty(),
             "a name, or absent");
    }
    const bool named = p.contains("set");
    if (named) {
      expect(where, idValue >= 0x8000, "a named property to carry a set");
      expect(where + ".set",
             p["set"].is_string() && isGuid(p["set"].get<std::string>()),
             "a lowercase GUID");
      expect(where, p.contains("lid") != p.contains("string"),
             "a named property with either lid or string");
      if (p.contains("lid")) {
        expect(where + ".lid", p["lid"].is_number_unsigned(), "a number");
      }
      if (p.contains("string")) {
        expect(where + ".string", p["string"].is_string(), "a string");
      }
    } else {
      expect(where, !p.contains("lid") && !p.contains("string"),
             "lid and string only beside set");
    }
    const bool data = attachment && idValue == 0x3701 && typeValue == 0x0102;
    const json& v = p.value("value", json());
    if (data && v.is_null()) {
      return;
    }
    if ((typeValue & 0x1000) != 0) {
      if (!v.is_array()) {
        fail(where + ".value", "should be an array");
        return;
      }
      for (std::size_t i = 0; i < v.size(); ++i) {
        value(where + ".value[" + std::to_string(i) + "]", typeValue & 0x0FFF,
              v[i]);
      }
      return;
    }
    value(where + ".value", typeValue, v);
  }

  void value(const std::string& where, unsigned type, const json& v) {
    const std::string text = v.is_string() ? v.get<std::string>() : "";
    switch (type) {
      case 0x0002:
      case 0x0003:
      case 0x0014:
      case 0x000A:
        expect(where, v.is_number_integer(), "an integer");
        break;
      case 0x0004:
      case 0x0005:
      case 0x0006:
        expect(where, v.is_number(), "a number");
        break;
      case 0x0007:
      case 0x0040:
        expect(where, v.is_string() && isTime(text), "an ISO 8601 UTC time");
        break;
      case 0x000B:
        expect(where, v.is_boolean(), "true or false");
        break;
      case 0x001E:
      case 0x001F:
        expect(where, v.is_string(), "a string");
        break;
      case 0x0048:
        expect(where, v.is_string() && isGuid(text), "a lowercase GUID");
        break;
      case 0x000D:
        expect(where, v.is_null(), "null");
        break;
      default:  // Binary, and types the layout does not name: base64
        expect(where, v.is_string() && isBase64(text), "base64");
        break;
    }
  }
};

}  // namespace

std::vector<std::string> propsFormatErrors(const json& line) {
  Checker checker;
  checker.line(line);
  return checker.errors;
}

}  // namespace clitest
