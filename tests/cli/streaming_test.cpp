// A large attachment out of the built program, whole and exact: through
// cat, which copies as it reads (the kernel copies the runs into a regular
// file, plain writes go into a pipe), and through extract; with the
// attachment's blocks in one run and taken in turns with another's, so
// that the runs break.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kivmsg/message.h"
#include "testing/cfb_builder.h"
#include "testing/temp_file.h"
#include "tests/cli/test_util.h"
#include "tests/message/msg_builder.h"

namespace kivcli {
namespace {

using kivtest::Bytes;
using kivtest::prop;

Bytes pattern(std::size_t size, unsigned seed) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) {
    data[i] = static_cast<unsigned char>(i * seed + i / 4093);
  }
  return data;
}

Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}

// Standard output of the program, written into a regular file.
Bytes intoFile(const std::vector<std::string>& args, clitest::ChildRun* run) {
  clitest::TempDir dir;
  const std::string path = dir.path + "/out";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  *run = clitest::runChild(args, fd);
  ::close(fd);
  return slurp(path);
}

// Standard output of the program, read from a pipe on another thread.
Bytes intoPipe(const std::vector<std::string>& args, clitest::ChildRun* run) {
  int fds[2];
  EXPECT_EQ(0, ::pipe(fds));
  Bytes got;
  std::thread reader([&] {
    unsigned char buffer[1 << 16];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
      got.insert(got.end(), buffer, buffer + n);
    }
  });
  *run = clitest::runChild(args, fds[1]);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  return got;
}

TEST(Streaming, LargeAttachmentComesOutWholeThroughCatAndExtract) {
  const std::string data = "/" + prop("3701", "0102");
  const std::string first = "/__attach_version1.0_#00000000";
  const std::string second = "/__attach_version1.0_#00000001";
  for (const bool interleaved : {false, true}) {
    SCOPED_TRACE(interleaved ? "interleaved" : "contiguous");
    const Bytes big = pattern((24u << 20) + 4099, 7);
    kivtest::CfbBuilder b(4);
    b.interleave(interleaved);
    b.addStream(first + "/" + prop("3707", "001F"), clitest::wide("big.bin"));
    b.addStream(first + data, big);
    b.addStream(second + "/" + prop("3707", "001F"),
                clitest::wide("other.bin"));
    b.addStream(second + data, pattern(3u << 20, 13));
    kivtest::TempFile file(b.build());

    const std::vector<std::string> cat = {"cat", file.path, first + data};
    clitest::ChildRun run;
    EXPECT_TRUE(intoFile(cat, &run) == big) << "cat into a file";
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(intoPipe(cat, &run) == big) << "cat into a pipe";
    EXPECT_EQ(0, run.status) << run.err;

    clitest::TempDir out;
    const int null = ::open("/dev/null", O_WRONLY);
    run = clitest::runChild({"extract", "-o", out.path, file.path}, null);
    ::close(null);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(slurp(out.path + "/big.bin") == big) << "extract";
    EXPECT_TRUE(slurp(out.path + "/other.bin") == pattern(3u << 20, 13));
  }
}

// The same attachment inside an embedded message, out through extract in
// the embedded message's .eml and .msg, both written as they are read.
TEST(Streaming, LargeEmbeddedMessageComesOutAsEmlAndMsg) {
  const Bytes big = pattern((24u << 20) + 4099, 7);
  const std::string outer = kivtest::attachment(0);
  const std::string inner = kivtest::embedded(outer);
  const std::string file0 = inner + kivtest::attachment(0);
  kivtest::MsgBuilder b;
  b.inlineValue(outer, 0x3705, 0x0003, kivtest::le(5, 4))
      .entry(outer, 0x3701000D, 0)
      .storage(inner)
      .streamValue(inner, 0x0037, 0x001F, clitest::wide("Big one"))
      .inlineValue(file0, 0x3705, 0x0003, kivtest::le(1, 4))
      .streamValue(file0, 0x3707, 0x001F, clitest::wide("big.bin"))
      .streamValue(file0, 0x3701, 0x0102, big);
  kivtest::TempFile file(b.build());
  for (const char* as : {"eml", "msg"}) {
    SCOPED_TRACE(as);
    clitest::TempDir out;
    const int null = ::open("/dev/null", O_WRONLY);
    const clitest::ChildRun run = clitest::runChild(
        {"extract", std::string("--embedded=") + as, "-o", out.path, file.path},
        null);
    ::close(null);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(slurp(out.path + "/Big one/big.bin") == big);
    const std::string written = out.path + "/Big one." + as;
    if (std::string(as) == "msg") {
      const kivmsg::LoadResult loaded = kivmsg::load(written);
      ASSERT_TRUE(loaded.ok());
      ASSERT_EQ(1u, loaded.message->attachments.size());
      EXPECT_TRUE(loaded.message->attachments[0].data.bytes() == big);
    } else {
      EXPECT_GT(std::filesystem::file_size(written), big.size());
    }
  }
}

}  // namespace
}  // namespace kivcli
