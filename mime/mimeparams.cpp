/*
 * Replaces the Content-Type and Content-Disposition text that GMime made for a part with text
 * whose parameters are built here. rewriteParameterHeaders() reads the values from the part's type
 * and disposition objects and passes each to parameterText(), which takes the first form that
 * fits: bare token, quoted string, or RFC 2231 percent-encoding in numbered pieces. Only the
 * headers' raw values change, not those objects, so it must run after the last change to either:
 * GMime would write the header anew.
 */
#include "mime/mimeparams.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kivmime {
namespace {

// Pieces keep their lines near 78 columns: a tab, "filename*12*=", up to
// this much of the value and ";".
constexpr std::size_t kPieceChars = 60;

constexpr std::string_view kTspecials = "()<>@,;:\\\"/[]?=";

bool isTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F && kTspecials.find(c) == std::string_view::npos;
}

// RFC 2231's attribute-char: a token's characters less "*", "'" and "%".
bool isAttributeChar(char c) {
  return isTokenChar(c) && c != '*' && c != '\'' && c != '%';
}

// The bytes of the UTF-8 sequence that `lead` begins: 1 for ASCII and for
// a byte that begins none, which then stands alone.
std::size_t sequenceLength(unsigned char lead) {
  // Continuation bytes, 0x80 to 0xBF, fall through to 1 as well.
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

}  // namespace

std::string parameterText(std::string_view name, std::string_view value) {
  // The empty value is kept out, as all_of() holds for it; it comes out quoted, as name="".
  const bool token = !value.empty() && value.size() <= kPieceChars &&
                     std::all_of(value.begin(), value.end(), isTokenChar);
  if (token) {
    return std::string(name) + "=" + std::string(value);
  }
  const bool printable = value.size() <= kPieceChars &&
                         std::all_of(value.begin(), value.end(), [](char c) {
                           const auto u = static_cast<unsigned char>(c);
                           return u >= 0x20 && u < 0x7F;
                         });
  if (printable) {
    std::string quoted = std::string(name) + "=\"";
    for (const char c : value) {
      if (c == '"' || c == '\\') {
        quoted += '\\';
      }
      quoted += c;
    }
    return quoted + "\"";
  }
  // Percent-encoded, one whole character at a time, a new piece wherever
  // the next character would overfill this one.
  static const char kHex[] = "0123456789ABCDEF";
  // The charset prefix stands in the first piece alone and counts towards its length: 61 letters
  // "a" give 53 in piece 0 and 8 in piece 1.
  std::vector<std::string> pieces(1, "utf-8''");
  for (std::size_t i = 0; i < value.size();) {
    // A sequence cut off by the value's end is held to the bytes left.
    const std::size_t length = std::min(
        sequenceLength(static_cast<unsigned char>(value[i])), value.size() - i);
    std::string encoded;
    for (std::size_t k = 0; k < length; ++k) {
      const char c = value[i + k];
      if (isAttributeChar(c)) {
        encoded += c;
      } else {
        const auto u = static_cast<unsigned char>(c);
        encoded += '%';
        encoded += kHex[u >> 4];
        encoded += kHex[u & 0x0F];
      }
    }
    if (pieces.back().size() + encoded.size() > kPieceChars &&
        pieces.back() != "utf-8''") {
      // Splitting only between characters keeps each one's bytes in one piece, for readers that
      // decode the pieces singly.
      pieces.emplace_back();
    }
    pieces.back() += encoded;
    i += length;
  }
  // A lone piece takes no number: "é.pdf" as filename becomes filename*=utf-8''%C3%A9.pdf.
  if (pieces.size() == 1) {
    return std::string(name) + "*=" + pieces[0];
  }
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      out += ";\n\t";
    }
    out += std::string(name) + "*" + std::to_string(i) + "*=" + pieces[i];
  }
  return out;
}

void rewriteParameterHeaders(GMimeObject* part) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(part);
  auto rewrite = [&](const char* header, const std::string& value,
                     GMimeParamList* params) {
    GMimeHeader* h = g_mime_header_list_get_header(headers, header);
    if (h == nullptr) {
      return;
    }
    // A raw value is written as it stands after the colon, so it brings its own leading space,
    // folds and final line end.
    std::string raw = " " + value;
    const int n = params != nullptr ? g_mime_param_list_length(params) : 0;
    for (int i = 0; i < n; ++i) {
      GMimeParam* p = g_mime_param_list_get_parameter_at(params, i);
      const char* name = g_mime_param_get_name(p);
      const char* text = g_mime_param_get_value(p);
      raw += ";\n\t" + parameterText(name != nullptr ? name : "",
                                     text != nullptr ? text : "");
    }
    g_mime_header_set_raw_value(h, (raw + "\n").c_str());
  };
  if (GMimeContentType* type = g_mime_object_get_content_type(part)) {
    char* mimeType = g_mime_content_type_get_mime_type(type);
    rewrite("Content-Type", mimeType != nullptr ? mimeType : "",
            g_mime_content_type_get_parameters(type));
    // The type's string is a copy to free; the disposition's below belongs to its object.
    g_free(mimeType);
  }
  if (GMimeContentDisposition* d =
          g_mime_object_get_content_disposition(part)) {
    const char* disposition = g_mime_content_disposition_get_disposition(d);
    rewrite("Content-Disposition", disposition != nullptr ? disposition : "",
            g_mime_content_disposition_get_parameters(d));
  }
}

}  // namespace kivmime
