#include "reader/page.h"

#include <string_view>
#include <utility>
#include <vector>

#include "convert/htmlbody.h"
#include "convert/htmlpage.h"
#include "kivmsg/reader_view.h"
#include "reader/readable.h"

namespace kivreader {
namespace {

// A content id as the HTML names it after "cid:": without angle brackets.
std::string bareContentId(std::string id) {
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') {
    id = id.substr(1, id.size() - 2);
  }
  return id;
}

std::string recipientList(const kivmsg::Message& m, kivmsg::RecipientType type,
                          const std::string& displayList) {
  std::string out;
  for (const kivmsg::Recipient& r : m.recipients) {
    const std::string one =
        r.type == type ? readableParty(r.address) : std::string();
    if (!one.empty()) {
      out += (out.empty() ? "" : ", ") + one;
    }
  }
  return out.empty() ? displayList : out;
}

std::uint64_t attachmentSize(const kivmsg::Attachment& a) {
  if (a.data.present()) {
    return a.data.size();
  }
  return a.size.value_or(0);
}

std::string attachmentName(const kivmsg::Attachment& a,
                           std::uint32_t position) {
  const std::string name = kivmsg::readingName(a);
  return !name.empty() ? name : "attachment " + std::to_string(position);
}

}  // namespace

MessagePage messagePage(const kivmsg::Message& m) {
  MessagePage page;
  kivconvert::PageHeader header;
  header.title = m.subject.empty() ? "(no subject)" : m.subject;
  auto field = [&](const char* label, const std::string& value) {
    if (!value.empty()) {
      header.fields.push_back({label, value});
    }
  };
  field("From", readableParty(kivmsg::fromParty(m)));
  if (const kivmsg::Address* representing = kivmsg::onBehalfParty(m)) {
    field("On behalf", readableParty(*representing));
  }
  field("To", recipientList(m, kivmsg::RecipientType::To, m.displayTo));
  field("Cc", recipientList(m, kivmsg::RecipientType::Cc, m.displayCc));
  if (const std::optional<kivmsg::Time> date = kivmsg::messageDate(m)) {
    field("Date", readableTime(*date));
  }
  field("Subject", m.subject);

  Bodies bodies = messageBodies(m);
  page.warnings = std::move(bodies.warnings);
  const bool html = bodies.html.source != BodySource::None;
  const Body& body = html ? bodies.html : bodies.text;
  page.showsHtml = html;
  page.source = body.source;

  // The page is made once without the message's images to learn which of
  // them it shows; only those are read, and it is made again with them.
  // Their bytes live here for as long as the parts point at them.
  kivconvert::SafeBody safe;
  std::vector<bool> shown(m.attachments.size(), false);
  std::vector<std::string> partBytes(m.attachments.size());
  if (html) {
    safe = kivconvert::safeBodyDocument(body.text, {});
    kivconvert::InlineParts parts;
    for (std::size_t i = 0; i < m.attachments.size(); ++i) {
      const kivmsg::Attachment& a = m.attachments[i];
      const std::string id = bareContentId(a.contentId);
      const bool byId = !id.empty() && safe.references.count(id) != 0;
      const bool byLocation = !a.contentLocation.empty() &&
                              safe.references.count(a.contentLocation) != 0;
      if (!a.data.present() || (!byId && !byLocation)) {
        continue;
      }
      std::string& bytes = partBytes[i];
      bytes.resize(a.data.size());
      bytes.resize(a.data.read(
          0, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()));
      const kivconvert::InlinePart part{a.mimeTag, partBytes[i]};
      if (byId) {
        parts.emplace(id, part);
      }
      if (byLocation) {
        parts.emplace(a.contentLocation, part);
      }
      shown[i] = true;
    }
    if (!parts.empty()) {
      safe = kivconvert::safeBodyDocument(body.text, parts);
    }
  }
  for (std::size_t i = 0; i < m.attachments.size(); ++i) {
    if (!shown[i]) {
      const kivmsg::Attachment& a = m.attachments[i];
      header.attachments.push_back(
          {attachmentName(a, static_cast<std::uint32_t>(i + 1)),
           attachmentSize(a)});
    }
  }

  if (html) {
    page.inlined = safe.inlined;
    page.blocked = safe.blocked;
    page.html = kivconvert::htmlPage(header, safe.document);
  } else {
    page.html = kivconvert::textPage(header, body.text);
  }
  return page;
}

}  // namespace kivreader
