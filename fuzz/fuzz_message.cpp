// Fuzz target: the whole message path of one parse, open, walk and address
// lists, checking the bound the walk keeps (in one parse it stores no more
// stream bytes than the file holds, however its directory is damaged) and
// that the address lists are what plain substring searches give.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "container/ssfunctions.h"
#include "extraction/kivdata.h"
#include "extraction/kivfunctions.h"
#include "fuzz/cfb_mutator.h"
#include "fuzz/input_file.h"

namespace {

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

std::uint64_t storedBytes(const KIVData& r) {
  std::uint64_t n = r.smtpHeaders.size() + r.subject.size() +
                    r.textBody.size() + r.htmlBody.size() + r.rtfBody.size() +
                    r.sender.address.size() + r.sender.addressType.size() +
                    r.sender.name.size() + r.displayTo.size() +
                    r.displayCc.size() + r.uuid.size();
  for (const KIVAddressData& a : r.recipients) {
    n += a.address.size() + a.addressType.size() + a.name.size();
  }
  for (const KIVAttachmentData& a : r.attachments) {
    n += a.fileName.size() + a.mimeTag.size() + a.data.size();
  }
  return n;
}

// The address step as the rule reads, with plain substring searches: the
// reference the step's own search must agree with.
std::string displayForm(const KIVAddressData& a) {
  std::string out;
  if (!a.name.empty() && a.name.find('<') == std::string::npos) {
    out += '"' + a.name + "\" ";
  }
  if (!a.address.empty()) {
    out += a.address.find('<') != std::string::npos ? a.address
                                                    : "<" + a.address + ">";
  }
  return out;
}

std::string plainList(const std::string& list,
                      const std::vector<KIVAddressData>& recipients) {
  std::string out;
  if (list.empty()) {
    return out;
  }
  for (const KIVAddressData& r : recipients) {
    if (list.find(r.name) == std::string::npos ||
        out.find(r.name) != std::string::npos) {
      continue;
    }
    if (!out.empty()) {
      out += ", ";
    }
    out += displayForm(r);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static kivfuzz::InputFile file;
  // The "Visiting " texts go through the same stream code, into nothing.
  static std::ostream sink(nullptr);
  setVisitOutput(&sink);
  file.write(data, size);

  SSFUNCTIONS::Storage storage(file.path);
  if (!storage.open()) {
    return 0;
  }
  KIVData record;
  visit(0, &storage, "/", record);
  translateaddresses(record);
  check(storedBytes(record) <= size);
  // Plain searches cost names times texts: compare where that is small.
  std::uint64_t names = 0;
  for (const KIVAddressData& r : record.recipients) {
    names += r.name.size() + 1;
  }
  if (names * (record.displayTo.size() + record.displayCc.size() +
               record.toText.size() + record.ccText.size() + 1) <
      (std::uint64_t(1) << 26)) {
    check(record.toText == plainList(record.displayTo, record.recipients));
    check(record.ccText == plainList(record.displayCc, record.recipients));
  }
  check(record.fromText == displayForm(record.sender));
  check(record.parseError.empty() || record.parseError == "ss->fail() == true");
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data,
                                               std::size_t size,
                                               std::size_t maxSize,
                                               unsigned int seed) {
  return kivfuzz::mutateCompoundFile(data, size, maxSize, seed);
}
