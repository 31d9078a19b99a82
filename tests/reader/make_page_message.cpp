// Writes a message for the browser check: an HTML body from a file, an
// inline image that the body names as cid:logo, and a plain attachment,
// with header texts that try to inject markup into the page around them.
//
//   make_page_message BODY.html IMAGE.png OUT.msg

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/cfb_builder.h"

namespace {

using kivtest::Bytes;

constexpr std::uint32_t kInteger32 = 0x0003;
constexpr std::uint32_t kString = 0x001F;
constexpr std::uint32_t kBinary = 0x0102;

void putU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
}

// One 16-byte entry of a property stream: a value in place, or the size of
// a value kept in a stream of its own.
void entry(Bytes& out, std::uint32_t id, std::uint32_t type,
           std::uint32_t value) {
  putU32(out, id << 16 | type);
  putU32(out, 6);  // readable, writable
  putU32(out, value);
  putU32(out, 0);
}

std::string hex4(std::uint32_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) {
    s[static_cast<std::size_t>(i)] = digits[v & 15];
  }
  return s;
}

struct Value {
  std::uint32_t id;
  std::uint32_t type;  // kString (ASCII given, stored UTF-16LE) or kBinary
  std::string bytes;
};

void addValues(kivtest::CfbBuilder& b, const std::string& storage,
               const std::vector<Value>& values, Bytes& entries) {
  for (const Value& v : values) {
    const Bytes stored =
        v.type == kString ? kivtest::utf16le(v.bytes) : kivtest::bytes(v.bytes);
    b.addStream(storage + "/" + kivtest::prop(hex4(v.id), hex4(v.type)),
                stored);
    entry(entries, v.id, v.type,
          static_cast<std::uint32_t>(stored.size()) +
              (v.type == kString ? 2 : 0));
  }
}

bool readFile(const char* path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
  return static_cast<bool>(in) || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
  std::string html;
  std::string image;
  if (argc != 4 || !readFile(argv[1], html) || !readFile(argv[2], image)) {
    std::cerr << "usage: make_page_message BODY.html IMAGE.png OUT.msg\n";
    return 2;
  }
  kivtest::CfbBuilder b(3);
  const std::string subject =
      "<img src=x onerror=alert(1)> Everything at once</title><script>"
      "document.title='HEADER RAN'</script>";
  Bytes top(8, 0);
  putU32(top, 1);  // next recipient id
  putU32(top, 2);  // next attachment id
  putU32(top, 1);  // recipients
  putU32(top, 2);  // attachments
  top.resize(32, 0);
  entry(top, 0x3FDE, kInteger32, 65001);  // the body's code page: UTF-8
  addValues(b, "",
            {{0x001A, kString, "IPM.Note"},
             {0x0037, kString, subject},
             {0x0C1A, kString, "Mallory <script>alert(2)</script>"},
             {0x0C1E, kString, "SMTP"},
             {0x0C1F, kString, "mallory@example.com"},
             {0x1013, kBinary, html}},
            top);
  b.addStream("/__properties_version1.0", top);

  const std::string recipient = "/__recip_version1.0_#00000000";
  Bytes r(8, 0);
  entry(r, 0x0C15, kInteger32, 1);  // To
  addValues(b, recipient,
            {{0x3001, kString, "Victim\" onmouseover=\"alert(3)"},
             {0x3002, kString, "SMTP"},
             {0x3003, kString, "victim@example.org"}},
            r);
  b.addStream(recipient + "/__properties_version1.0", r);

  const struct {
    const char* name;
    const char* type;
    const char* contentId;
    std::string data;
  } attachments[] = {
      {"logo.png", "image/png", "logo", image},
      {"\"><script>alert(4)</script>.txt", "text/plain", "", "plain text\n"},
  };
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::string storage =
        "/__attach_version1.0_#0000000" + std::to_string(i);
    Bytes a(8, 0);
    entry(a, 0x3705, kInteger32, 1);  // by value
    std::vector<Value> values = {{0x3707, kString, attachments[i].name},
                                 {0x370E, kString, attachments[i].type},
                                 {0x3701, kBinary, attachments[i].data}};
    if (*attachments[i].contentId != '\0') {
      values.push_back({0x3712, kString, attachments[i].contentId});
    }
    addValues(b, storage, values, a);
    b.addStream(storage + "/__properties_version1.0", a);
  }
  for (const char* id : {"0002", "0003", "0004"}) {
    b.addStream("/__nameid_version1.0/" + kivtest::prop(id, "0102"), Bytes());
  }

  const Bytes file = b.build();
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()),
            static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out) {
    std::cerr << "make_page_message: cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
