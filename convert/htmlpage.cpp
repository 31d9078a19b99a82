#include "convert/htmlpage.h"

#include <cstdio>

#include "convert/codec.h"
#include "convert/htmlbody.h"
#include "convert/htmlescape.h"

namespace kivconvert {
namespace {

// The page's own look. The frame fills what the header leaves of the
// window; the message scrolls inside it.
constexpr const char kPageStyle[] =
    "html,body{margin:0;height:100%}"
    "body{display:flex;flex-direction:column;font:14px/1.4 sans-serif;"
    "color:#111;background:#fff}"
    ".header{flex:none;padding:12px 16px;border-bottom:1px solid #ccc;"
    "background:#f6f6f6}"
    ".header table{border-collapse:collapse}"
    ".header th{text-align:right;vertical-align:top;padding:1px 8px 1px 0;"
    "color:#555;font-weight:normal;white-space:nowrap}"
    ".header td{padding:1px 0;overflow-wrap:anywhere}"
    ".attachments{margin:6px 0 0;padding:0;list-style:none}"
    ".attachments li{display:inline-block;margin:2px 12px 2px 0}"
    ".attachments .size{color:#555}"
    "iframe{flex:1 1 auto;width:100%;min-height:60vh;border:0}"
    "pre{flex:1 1 auto;margin:0;padding:12px 16px;white-space:pre-wrap;"
    "overflow-wrap:anywhere;font:13px/1.4 monospace}"
    "@media print{html,body{height:auto}body{display:block}"
    "iframe{height:100vh}}";

std::string text(std::string_view value) {
  std::string out;
  appendEscapedText(out, repairUtf8(value));
  return out;
}

std::string pageStart(const PageHeader& header) {
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  out += kContentSecurityPolicy;
  out += "\"><meta name=\"referrer\" content=\"no-referrer\"><title>";
  out += text(header.title);
  out += "</title><style>";
  out += kPageStyle;
  out += "</style></head><body><div class=\"header\">";
  if (!header.fields.empty()) {
    out += "<table>";
    for (const PageField& field : header.fields) {
      out += "<tr><th>" + text(field.label) + ":</th><td>" + text(field.value) +
             "</td></tr>";
    }
    out += "</table>";
  }
  if (!header.attachments.empty()) {
    out += "<ul class=\"attachments\">";
    for (const PageAttachment& attachment : header.attachments) {
      out += "<li>" + text(attachment.name) + " <span class=\"size\">(" +
             readableSize(attachment.size) + ")</span></li>";
    }
    out += "</ul>";
  }
  out += "</div>";
  return out;
}

}  // namespace

std::string readableSize(std::uint64_t bytes) {
  if (bytes < 1000) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  }
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = double(bytes) / 1000;
  std::size_t unit = 0;
  // Shown without decimals, a figure from 999.5 on rounds to 1000: the
  // next unit takes over there.
  while (value >= 999.5 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1000;
    ++unit;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, value < 9.95 ? "%.1f %s" : "%.0f %s",
                value, kUnits[unit]);
  return buffer;
}

std::string htmlPage(const PageHeader& header, std::string_view bodyDocument) {
  std::string out = pageStart(header);
  // No token after "sandbox": no script, no forms, no popups, no plugins,
  // and an origin of its own that shares nothing with the page.
  out += "<iframe sandbox title=\"Message\" srcdoc=\"";
  appendEscapedAttribute(out, repairUtf8(bodyDocument));
  out += "\"></iframe></body></html>\n";
  return out;
}

std::string textPage(const PageHeader& header, std::string_view body) {
  std::string out = pageStart(header);
  out += "<pre>";
  // The parser drops one line end right after <pre>; a text that begins
  // with one keeps it this way.
  if (!body.empty() && (body[0] == '\n' || body[0] == '\r')) {
    out += '\n';
  }
  out += text(body);
  out += "</pre></body></html>\n";
  return out;
}

}  // namespace kivconvert
