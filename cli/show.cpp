#include "cli/show.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "kivmsg/reader_view.h"
#include "reader/readable.h"

namespace kivcli {
namespace {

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

std::string addressList(const kivmsg::Message& m, kivmsg::RecipientType type) {
  std::string out;
  for (const kivmsg::Recipient& r : m.recipients) {
    if (r.type != type) {
      continue;
    }
    const std::string one = kivreader::readableParty(r.address);
    if (!one.empty()) {
      out += (out.empty() ? "" : ", ") + one;
    }
  }
  return out;
}

// One row of the attachment table; an embedded message's own attachments
// follow it, numbered under its number ("2.1") and indented.
struct Row {
  std::string number;
  std::string name;
  std::string type;
  std::string size;
};

void attachmentRows(const kivmsg::Message& m, const std::string& prefix,
                    const std::string& indent, std::vector<Row>& rows) {
  std::size_t position = 0;
  for (const kivmsg::Attachment& a : m.attachments) {
    Row row;
    row.number = prefix + std::to_string(++position);
    const std::string name = kivmsg::readingName(a);
    row.name = indent + (name.empty() ? "(no name)" : printableLine(name));
    if (a.message) {
      row.type = "(message)";
      row.size = "";
    } else {
      row.type = printableLine(a.mimeTag);
      row.size = std::to_string(a.data.present() ? a.data.size() : 0);
    }
    rows.push_back(row);
    if (a.message) {
      attachmentRows(*a.message, row.number + ".", indent + "  ", rows);
    }
  }
}

std::string percentText(double fraction) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", fraction * 100);
  return text;
}

const char* taskStatusText(std::int32_t status) {
  switch (status) {
    case 0:
      return "not started";
    case 1:
      return "in progress";
    case 2:
      return "complete";
    case 3:
      return "waiting on someone else";
    case 4:
      return "deferred";
    default:
      return "unknown";
  }
}

}  // namespace

std::string showText(const kivmsg::Message& m, const std::string& body,
                     const Style& style) {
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
  auto time = [](const std::optional<kivmsg::Time>& t) {
    return t ? kivreader::readableTime(*t) : std::string();
  };
  header("Subject:", m.subject, true);
  header("From:", kivreader::readableParty(kivmsg::fromParty(m)), true);
  if (const kivmsg::Address* representing = kivmsg::onBehalfParty(m)) {
    header("On behalf:", kivreader::readableParty(*representing), false);
  }
  header("Date:", time(kivmsg::messageDate(m)), false);
  header("To:", addressList(m, kivmsg::RecipientType::To), true);
  header("Cc:", addressList(m, kivmsg::RecipientType::Cc), false);
  header("Bcc:", addressList(m, kivmsg::RecipientType::Bcc), false);
  header("Message-ID:", m.internetMessageId, false);
  if (m.appointment) {
    const kivmsg::Appointment& a = *m.appointment;
    std::string when = time(a.start);
    if (a.end) {
      when += " to " + time(a.end);
    }
    if (a.allDay) {
      when += " (all day)";
    }
    if (a.recurring) {
      when += " (recurring)";
    }
    header("When:", when, false);
    header("Where:", a.location, false);
    header("Organizer:", a.organizer, false);
  }
  if (m.contact) {
    const kivmsg::Contact& c = *m.contact;
    header("Name:", c.displayName, false);
    header("Company:", c.company, false);
    header("Job title:", c.title, false);
    for (const kivmsg::ContactEmail& e : c.emails) {
      // A contact's addresses are what it lists, whatever their kind.
      header("E-mail:",
             kivreader::readableParty(
                 {e.displayName, e.address, e.addressType, e.address}),
             false);
    }
    for (const kivmsg::ContactPhone& p : c.phones) {
      header("Phone:", p.number + " (" + p.kind + ")", false);
    }
    header("Home:", c.homeAddress, false);
    header("Work:", c.workAddress, false);
  }
  if (m.task) {
    const kivmsg::Task& t = *m.task;
    header("Start:", time(t.start), false);
    header("Due:", time(t.due), false);
    if (t.status) {
      header("Status:", taskStatusText(*t.status), false);
    }
    if (t.percentComplete && std::isfinite(*t.percentComplete)) {
      header("Done:", percentText(*t.percentComplete), false);
    }
  }
  out += '\n';

  out += printable(body.empty() ? "(no body)\n" : body, true);
  if (out.back() != '\n') {
    out += '\n';
  }

  std::vector<Row> rows;
  attachmentRows(m, "", "", rows);
  if (!rows.empty()) {
    std::size_t numberWidth = 1;
    std::size_t nameWidth = 4;
    std::size_t typeWidth = 4;
    for (const Row& r : rows) {
      numberWidth = std::max(numberWidth, r.number.size());
      nameWidth =
          std::max(nameWidth, std::min<std::size_t>(columns(r.name), 40));
      typeWidth =
          std::max(typeWidth, std::min<std::size_t>(columns(r.type), 30));
    }
    numberWidth = std::max<std::size_t>(numberWidth, 5);
    auto rightAligned = [](const std::string& text, std::size_t width) {
      return std::string(width > text.size() ? width - text.size() : 0, ' ') +
             text;
    };
    out += '\n';
    out += style.bold("Attachments:");
    out += '\n';
    out += style.bold(rightAligned("#", numberWidth) + "  " +
                      fitted("Name", nameWidth) + "  " +
                      fitted("Type", typeWidth) + "        Size");
    out += '\n';
    for (const Row& r : rows) {
      out += rightAligned(r.number, numberWidth) + "  " +
             fitted(r.name, nameWidth) + "  " + fitted(r.type, typeWidth) +
             rightAligned(r.size, 12) + '\n';
    }
  }
  return out;
}

}  // namespace kivcli
