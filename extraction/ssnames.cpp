// The property table and the name classifiers. A name is read only up to its
// terminating zero, so short names (entries of embedded objects, storage
// names) never make a lookup read past their end.

#include "extraction/ssnames.h"

#include <cstring>

// clang-format off
const SSName ssNames[18] = {
    {"SS_OUTLOOK_TEXT_BODY", "1000"},
    {"SS_OUTLOOK_HTML_BODY", "1013"},
    {"SS_OUTLOOK_RTF_BODY", "1009"},
    {"SS_OUTLOOK_SUBJECT", "0037"},
    {"SS_OUTLOOK_SMTP_HEADERS", "007D"},
    {"SS_OUTLOOK_FROM_NAME", "0C1A"},
    {"SS_OUTLOOK_FROM_ADDRESS_TYPE", "0C1E"},
    {"SS_OUTLOOK_FROM_ADDRESS", "0C1F"},
    {"SS_OUTLOOK_RECIPIENT_NAME", "3001"},
    {"SS_OUTLOOK_RECIPIENT_ADDRESS_TYPE", "3002"},
    {"SS_OUTLOOK_RECIPIENT_ADDRESS", "3003"},
    {"SS_OUTLOOK_BCC", "0E02"},
    {"SS_OUTLOOK_CC", "0E03"},
    {"SS_OUTLOOK_TO", "0E04"},
    {"SS_OUTLOOK_UUID", "1035"},
    {"SS_OUTLOOK_ATTACH_DATA_BIN", "3701"},
    {"SS_ATTACH_LONG_FILENAME", "3704"},
    {"SS_ATTACH_MIME_TAG", "370E"},
};
// clang-format on

const char* const STR_ENCODING_UNICODE = "001F";
const char* const STR_ENCODING_ASCII = "001E";
const char* const STR_ENCODING_BINARY = "0102";
const char* const STR_ENCODING_DIRECTORY = "000D";

namespace {

// Every field of a stream name is 4 characters; the buffer adds the zero.
const int kFieldLength = 4;

}  // namespace

void substr(char* dest, const char* src, int from, int count) {
  if (from < 0) {
    from = 0;
  }
  if (count < 0) {
    count = 0;
  }
  // Stepping to `from` one character at a time stops at the terminator of a
  // name shorter than `from`.
  for (int i = 0; i < from; ++i) {
    if (src[i] == '\0') {
      dest[0] = '\0';
      return;
    }
  }
  int n = 0;
  while (n < count && src[from + n] != '\0') {
    dest[n] = src[from + n];
    ++n;
  }
  dest[n] = '\0';
}

const char* getSSName(const char* streamName) {
  const SSName* row = findSSName(streamName);
  return row == nullptr ? nullptr : row->name;
}

const SSName* findSSName(const char* streamName) {
  char field[kFieldLength + 1];
  substr(field, streamName, 12, kFieldLength);
  // Every identifier in the table has four characters, so only a field of
  // four can equal one; comparing four bytes is then the whole comparison.
  if (std::strlen(field) != kFieldLength) {
    return nullptr;
  }
  for (const SSName& row : ssNames) {
    if (std::memcmp(field, row.id, kFieldLength) == 0) {
      return &row;
    }
  }
  return nullptr;
}

int getSSType(const char* streamName) {
  char field[kFieldLength + 1];
  substr(field, streamName, 16, kFieldLength);
  // The field has at most 4 characters, as every pattern has, so a hit
  // means equality.
  if (std::strstr(field, STR_ENCODING_UNICODE) != nullptr) {
    return 31;
  }
  if (std::strstr(field, STR_ENCODING_ASCII) != nullptr) {
    return 30;
  }
  if (std::strstr(field, STR_ENCODING_BINARY) != nullptr) {
    return 258;
  }
  if (std::strstr(field, STR_ENCODING_DIRECTORY) != nullptr) {
    return 13;
  }
  return -1;
}

bool isTextType(int code) {
  return code == 30 || code == 31;
}
bool isASCII(int code) {
  return code == 30;
}
bool isUnicode(int code) {
  return code == 31;
}
bool isBinary(int code) {
  return code == 258;
}
bool isDirectory(int code) {
  return code == 13;
}
