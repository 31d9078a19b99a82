// Which property streams the message walk recognises: the identifier and
// type fields of names such as __substg1.0_0037001F. Fixed 5-character
// buffers, no allocation, case-sensitive.

#ifndef KIVMSG_EXTRACTION_SSNAMES_H_
#define KIVMSG_EXTRACTION_SSNAMES_H_

struct SSName {
  const char* name;
  const char* id;
};

extern const SSName ssNames[18];

extern const char* const STR_ENCODING_UNICODE;
extern const char* const STR_ENCODING_ASCII;
extern const char* const STR_ENCODING_BINARY;
extern const char* const STR_ENCODING_DIRECTORY;

// The symbolic name for the identifier at positions 12-15, or nullptr.
const char* getSSName(const char* streamName);
// The row of ssNames that getSSName finds, or nullptr.
const SSName* findSSName(const char* streamName);
// 31, 30, 258, 13 for the type at positions 16-19, else -1.
int getSSType(const char* streamName);
bool isTextType(int code);
bool isASCII(int code);
bool isUnicode(int code);
bool isBinary(int code);
bool isDirectory(int code);
// Copies at most `count` characters of `src` from `from` into `dest`,
// stopping at a zero character, and terminates `dest` (count + 1 chars).
void substr(char* dest, const char* src, int from, int count);

#endif  // KIVMSG_EXTRACTION_SSNAMES_H_
