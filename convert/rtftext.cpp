#include "convert/rtftext.h"

#include <algorithm>

#include "convert/limits.h"

namespace kivconvert {

void RtfText::decodePending() {
  resolveHigh();
  text += decodeCodePage(decodingPage(pendingCodePage, pendingDocumentCodePage),
                         pending);
  pending.clear();
}

// The page a run of `codePage` is decoded in: itself, or the document's
// once the document has used kMaxRtfCodePages others. Each page keeps a
// decoder in the thread's set (decodeCodePage), and the same few come
// back message after message.
std::uint32_t RtfText::decodingPage(std::uint32_t codePage,
                                    std::uint32_t documentCodePage) {
  if (std::find(codePagesUsed.begin(), codePagesUsed.end(), codePage) !=
      codePagesUsed.end()) {
    return codePage;
  }
  if (codePagesUsed.size() >= kMaxRtfCodePages &&
      codePage != documentCodePage) {
    return decodingPage(documentCodePage, documentCodePage);
  }
  codePagesUsed.push_back(codePage);
  return codePage;
}

}  // namespace kivconvert
