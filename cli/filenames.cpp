#include "cli/filenames.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "message/ascii.h"
#include "message/textcodec.h"

namespace kivcli {
namespace {

using kivmsg::asciiLower;

// Decodes valid UTF-8 (the caller repaired it) into code points.
std::vector<char32_t> codePoints(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t cp = c;
    if (c >= 0xF0) {
      length = 4;
      cp = c & 0x07;
    } else if (c >= 0xE0) {
      length = 3;
      cp = c & 0x0F;
    } else if (c >= 0xC0) {
      length = 2;
      cp = c & 0x1F;
    }
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

// Each byte that is no part of valid UTF-8 as "%XX": a name made from a
// file name, which the system gives as bytes, stays valid UTF-8 and tells
// which bytes it held, so two such names stay apart.
std::string undecodableAsHex(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 0;
    for (std::size_t k = 1; k <= 4 && i + k <= text.size(); ++k) {
      if (kivmsg::isValidUtf8(text.substr(i, k))) {
        length = k;
        break;
      }
    }
    if (length == 0) {
      const auto c = static_cast<unsigned char>(text[i]);
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

bool isUnsafeCharacter(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
    return true;  // control characters, a zero byte and line ends included
  }
  switch (cp) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      break;
  }
  // Direction overrides and marks let "exe.txt" display as "txt.exe".
  return (cp >= 0x200E && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

bool isDeviceName(const std::string& name) {
  // The device is named by what comes before the first dot ("con.txt" is
  // the console too), trailing spaces ignored, in any case.
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') {
    stem.pop_back();
  }
  for (char& c : stem) {
    c = asciiLower(c);
  }
  static const char* const kDevices[] = {"con",    "prn",     "aux",   "nul",
                                         "conin$", "conout$", "clock$"};
  for (const char* device : kDevices) {
    if (stem == device) {
      return true;
    }
  }
  return stem.size() == 4 &&
         (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
         stem[3] >= '0' && stem[3] <= '9';
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) {
    return text;
  }
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '.')) {
    ++begin;
  }
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '.')) {
    --end;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string extensionForMimeTag(std::string_view mimeTag) {
  std::string type(mimeTag.substr(0, mimeTag.find(';')));
  type.erase(std::remove_if(type.begin(), type.end(),
                            [](unsigned char c) { return std::isspace(c); }),
             type.end());
  for (char& c : type) {
    c = asciiLower(c);
  }
  static const struct {
    const char* type;
    const char* extension;
  } kKnown[] = {
      {"text/plain", ".txt"},
      {"text/html", ".html"},
      {"text/calendar", ".ics"},
      {"text/csv", ".csv"},
      {"text/rtf", ".rtf"},
      {"application/rtf", ".rtf"},
      {"application/pdf", ".pdf"},
      {"application/zip", ".zip"},
      {"application/msword", ".doc"},
      {"application/vnd.ms-excel", ".xls"},
      {"application/vnd.ms-powerpoint", ".ppt"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml."
       "document",
       ".docx"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       ".xlsx"},
      {"application/vnd.openxmlformats-officedocument.presentationml."
       "presentation",
       ".pptx"},
      {"application/vnd.ms-outlook", ".msg"},
      {"message/rfc822", ".eml"},
      {"image/png", ".png"},
      {"image/jpeg", ".jpg"},
      {"image/jpg", ".jpg"},
      {"image/gif", ".gif"},
      {"image/bmp", ".bmp"},
      {"image/tiff", ".tif"},
      {"image/svg+xml", ".svg"},
      {"audio/mpeg", ".mp3"},
      {"video/mp4", ".mp4"},
  };
  for (const auto& known : kKnown) {
    if (type == known.type) {
      return known.extension;
    }
  }
  return ".bin";
}

std::string safeFileName(std::string_view utf8Name, std::uint32_t position,
                         std::string_view mimeTag) {
  const std::string repaired = undecodableAsHex(utf8Name);
  // Only the final component counts, whichever separator the sender used.
  const std::size_t slash = repaired.find_last_of("/\\");
  std::string last =
      slash == std::string::npos ? repaired : repaired.substr(slash + 1);
  // A drive prefix ("C:x.dll") goes; any later colon is replaced below.
  if (last.size() >= 2 && last[1] == ':' && asciiLower(last[0]) >= 'a' &&
      asciiLower(last[0]) <= 'z') {
    last.erase(0, 2);
  }

  std::string clean;
  clean.reserve(last.size());
  for (char32_t cp : codePoints(last)) {
    kivmsg::appendUtf8(clean, isUnsafeCharacter(cp) ? char32_t('_') : cp);
  }
  // Dots and spaces at either end: ".." and "..." vanish, a name cannot
  // hide as a dot file, and Windows would drop trailing ones anyway.
  clean = trimmed(clean);
  if (!clean.empty() && clean[0] == '-') {
    clean[0] = '_';  // would read as an option to the next command
  }
  if (clean.empty() || clean.find_first_not_of('_') == std::string::npos) {
    return "attachment-" + std::to_string(position) +
           extensionForMimeTag(kivmsg::repairUtf8(mimeTag));
  }
  if (isDeviceName(clean)) {
    clean.insert(0, "_");
  }

  if (clean.size() > kMaxFileNameBytes) {
    // Keep a short extension so that the file still opens with its program.
    const std::size_t dot = clean.rfind('.');
    const std::size_t extensionLength =
        dot == std::string::npos ? 0 : clean.size() - dot;
    if (dot != std::string::npos && dot > 0 && extensionLength <= 16) {
      const std::string extension = cutUtf8(clean.substr(dot), 16);
      clean = trimmed(cutUtf8(clean.substr(0, dot),
                              kMaxFileNameBytes - extension.size())) +
              extension;
    } else {
      clean = trimmed(cutUtf8(clean, kMaxFileNameBytes));
    }
  }
  return clean;
}

std::string numberedFileName(const std::string& name, std::uint32_t number) {
  const std::size_t dot = name.rfind('.');
  const std::string suffix = " (" + std::to_string(number) + ")";
  if (dot == std::string::npos || dot == 0) {
    return name + suffix;
  }
  return name.substr(0, dot) + suffix + name.substr(dot);
}

}  // namespace kivcli
