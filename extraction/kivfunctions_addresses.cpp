// The address step: which recipients the display-To and display-CC lists
// name, and the display form of each. A recipient is chosen when its name
// occurs in the display list and not in the text built so far; an index of
// every name (an Aho-Corasick automaton) reads each text once, so that the
// step stays linear in the texts and names however many recipients there
// are.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "extraction/kivfunctions.h"

namespace {

// Every recipient's name in one Aho-Corasick automaton: a text is read
// once, byte by byte, and marks each name that occurs in it, so "does the
// text contain this name" is one look at a mark. The To text is read on as
// it grows, so building it costs its length and not, as repeated searches
// would, its length times the number of recipients. The searches stay the
// plain byte-wise substring test: a name inside a longer one, or across the
// ", " between two entries, counts as found.
class NameIndex {
 public:
  static constexpr std::uint32_t None = 0xFFFFFFFF;

  // Where a text has been read to: the automaton's state, and the mark bit
  // that the text sets.
  struct Reader {
    std::uint32_t state;
    unsigned char bit;
  };

  explicit NameIndex(const std::vector<KIVAddressData>& recipients);

  // The node of recipient `i`'s name; None for an empty name, which occurs
  // in every text.
  std::uint32_t nameNode(std::size_t i) const { return nameNodes[i]; }
  bool occurred(std::uint32_t node, unsigned char bit) const {
    return (nodes[node].marks & bit) != 0;
  }
  void read(Reader& reader, const char* text, std::size_t length);

 private:
  // What reading one byte touches, in 16 bytes. A node keeps its first
  // child beside it (the nodes of one name's tail are consecutive, so
  // reading along a name stays in a few cache lines); further children are
  // in an open-addressed table, the root's in an array.
  struct Node {
    std::uint32_t firstChild = None;
    std::uint32_t failure = 0;
    // The nearest node on the failure chain, this one included, where a
    // name ends; None if none.
    std::uint32_t report = None;
    std::int16_t firstByte = -1;  // -1: no child
    unsigned char moreChildren = 0;
    unsigned char marks = 0;
  };

  static std::uint64_t edgeKey(std::uint32_t node, unsigned char byte) {
    return (std::uint64_t(node) << 8 | byte) + 1;  // 0 marks a free slot
  }
  std::uint32_t child(std::uint32_t node, unsigned char byte) const {
    if (node == 0) {
      return rootChildren[byte];
    }
    const Node& n = nodes[node];
    if (n.firstByte == byte) {
      return n.firstChild;
    }
    return n.moreChildren != 0 ? furtherChild(node, byte) : None;
  }
  std::uint32_t furtherChild(std::uint32_t node, unsigned char byte) const;
  std::uint32_t addChild(std::uint32_t node, unsigned char byte);
  void insertEdge(std::uint64_t key, std::uint32_t value);
  void linkFailures(const std::vector<unsigned char>& named);

  std::vector<Node> nodes;  // node 0 is the root, the empty text
  std::uint32_t rootChildren[256];
  std::vector<std::uint64_t> edgeKeys;
  std::vector<std::uint32_t> edgeValues;
  std::size_t edgeCount = 0;
  // The further children as made, for the breadth-first pass.
  std::vector<std::uint32_t> extraParents;
  std::vector<std::uint32_t> extraChildren;
  std::vector<unsigned char> extraBytes;
  // Past `report`: the next node on the failure chain where a name ends.
  std::vector<std::uint32_t> nextNamed;
  std::vector<std::uint32_t> nameNodes;
};

std::uint32_t NameIndex::furtherChild(std::uint32_t node,
                                      unsigned char byte) const {
  const std::size_t mask = edgeKeys.size() - 1;
  const std::uint64_t key = edgeKey(node, byte);
  for (std::size_t at = (key * 0x9E3779B97F4A7C15ull) >> 40 & mask;;
       at = (at + 1) & mask) {
    if (edgeKeys[at] == key) {
      return edgeValues[at];
    }
    if (edgeKeys[at] == 0) {
      return None;
    }
  }
}

void NameIndex::insertEdge(std::uint64_t key, std::uint32_t value) {
  if (2 * (edgeCount + 1) > edgeKeys.size()) {
    std::vector<std::uint64_t> oldKeys(
        std::max<std::size_t>(64, 2 * edgeKeys.size()), 0);
    std::vector<std::uint32_t> oldValues(oldKeys.size(), None);
    oldKeys.swap(edgeKeys);
    oldValues.swap(edgeValues);
    edgeCount = 0;
    for (std::size_t i = 0; i < oldKeys.size(); ++i) {
      if (oldKeys[i] != 0) {
        insertEdge(oldKeys[i], oldValues[i]);
      }
    }
  }
  const std::size_t mask = edgeKeys.size() - 1;
  std::size_t at = (key * 0x9E3779B97F4A7C15ull) >> 40 & mask;
  while (edgeKeys[at] != 0) {
    at = (at + 1) & mask;
  }
  edgeKeys[at] = key;
  edgeValues[at] = value;
  ++edgeCount;
}

std::uint32_t NameIndex::addChild(std::uint32_t node, unsigned char byte) {
  // Names come from a file below 4 GiB, so this holds for any parse; a
  // record built otherwise may still be too large.
  if (nodes.size() >= None - 1) {
    throw std::length_error("recipient names too long");
  }
  const std::uint32_t made = static_cast<std::uint32_t>(nodes.size());
  nodes.emplace_back();
  Node& parent = nodes[node];
  if (node == 0) {
    rootChildren[byte] = made;
  } else if (parent.firstByte < 0) {
    parent.firstByte = byte;
    parent.firstChild = made;
  } else {
    parent.moreChildren = 1;
    insertEdge(edgeKey(node, byte), made);
    extraParents.push_back(node);
    extraChildren.push_back(made);
    extraBytes.push_back(byte);
  }
  return made;
}

NameIndex::NameIndex(const std::vector<KIVAddressData>& recipients) {
  std::fill(rootChildren, rootChildren + 256, None);
  nodes.emplace_back();
  nameNodes.reserve(recipients.size());
  for (const KIVAddressData& r : recipients) {
    if (r.name.empty()) {
      nameNodes.push_back(None);
      continue;
    }
    std::uint32_t node = 0;
    for (char c : r.name) {
      const unsigned char byte = static_cast<unsigned char>(c);
      const std::uint32_t next = child(node, byte);
      node = next != None ? next : addChild(node, byte);
    }
    nameNodes.push_back(node);
  }
  std::vector<unsigned char> named(nodes.size(), 0);
  for (std::uint32_t n : nameNodes) {
    if (n != None) {
      named[n] = 1;
    }
  }
  linkFailures(named);
}

// Breadth first, so that a node's failure target, which is shallower, is
// linked before the node. Linear in the number of nodes: along each name
// the failure depth rises by at most one per byte.
void NameIndex::linkFailures(const std::vector<unsigned char>& named) {
  const std::size_t n = nodes.size();
  nextNamed.assign(n, None);
  // The further children grouped by parent (a counting sort).
  std::vector<std::uint32_t> start(n + 1, 0);
  for (std::uint32_t p : extraParents) {
    ++start[p + 1];
  }
  for (std::size_t i = 0; i < n; ++i) {
    start[i + 1] += start[i];
  }
  std::vector<std::uint32_t> grouped(extraChildren.size());
  std::vector<unsigned char> groupedBytes(extraChildren.size());
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t k = 0; k < extraParents.size(); ++k) {
      const std::uint32_t at = fill[extraParents[k]]++;
      grouped[at] = extraChildren[k];
      groupedBytes[at] = extraBytes[k];
    }
  }
  std::vector<std::uint32_t> queue;
  queue.reserve(n);
  for (int b = 0; b < 256; ++b) {
    if (rootChildren[b] != None) {
      queue.push_back(rootChildren[b]);  // fails to the root
    }
  }
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t u = queue[head];
    const std::uint32_t f = nodes[u].failure;
    nextNamed[u] = named[f] ? f : nextNamed[f];  // the root is never named
    nodes[u].report = named[u] ? u : nextNamed[u];
    auto link = [&](std::uint32_t v, unsigned char byte) {
      std::uint32_t g = f;
      std::uint32_t target = child(g, byte);
      while (target == None && g != 0) {
        g = nodes[g].failure;
        target = child(g, byte);
      }
      nodes[v].failure = target != None ? target : 0;
      queue.push_back(v);
    };
    if (nodes[u].firstByte >= 0) {
      link(nodes[u].firstChild, static_cast<unsigned char>(nodes[u].firstByte));
    }
    for (std::uint32_t k = start[u]; k < start[u + 1]; ++k) {
      link(grouped[k], groupedBytes[k]);
    }
  }
}

void NameIndex::read(Reader& reader, const char* text, std::size_t length) {
  std::uint32_t s = reader.state;
  const unsigned char bit = reader.bit;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    std::uint32_t next;
    while ((next = child(s, byte)) == None && s != 0) {
      s = nodes[s].failure;
    }
    if (next != None) {
      s = next;
    }
    // Every name that ends here is a suffix of the text read so far. A
    // marked name has had the names on its chain marked too, so the walk
    // stops there and each name is marked once per text.
    for (std::uint32_t t = nodes[s].report;
         t != None && (nodes[t].marks & bit) == 0; t = nextNamed[t]) {
      nodes[t].marks |= bit;
    }
  }
  reader.state = s;
}

// The two mark bits one list uses: `list` on the names in the display
// list, `text` on the names in the text built from it. To and CC share one
// index, so each has its own pair.
struct ListBits {
  unsigned char list;
  unsigned char text;
};
constexpr ListBits kToBits{1, 2};
constexpr ListBits kCcBits{4, 8};

// Appends to `out`, each after ", " unless `out` is empty, the display form
// of every record (appendForm(i, out)) whose name occurs in `displayList`
// and not in `out` as built so far; returns their positions. An empty name
// occurs in every text, so the test of the text built so far always skips
// it.
template <typename AppendForm>
std::vector<std::size_t> appendListed(NameIndex& index, ListBits bits,
                                      const std::string& displayList,
                                      std::size_t records,
                                      AppendForm appendForm, std::string& out) {
  std::vector<std::size_t> chosen;
  if (displayList.empty()) {
    return chosen;
  }
  NameIndex::Reader list{0, bits.list};
  index.read(list, displayList.data(), displayList.size());
  NameIndex::Reader text{0, bits.text};
  index.read(text, out.data(), out.size());
  for (std::size_t i = 0; i < records; ++i) {
    const std::uint32_t node = index.nameNode(i);
    if (node == NameIndex::None || !index.occurred(node, bits.list) ||
        index.occurred(node, bits.text)) {
      continue;
    }
    const std::size_t before = out.size();
    if (!out.empty()) {
      out += ", ";
    }
    appendForm(i, out);
    index.read(text, out.data() + before, out.size() - before);
    chosen.push_back(i);
  }
  return chosen;
}

}  // namespace

void appendDisplayForm(std::string& out, const std::string& name,
                       const std::string& address) {
  if (!name.empty() && name.find('<') == std::string::npos) {
    out += '"';
    out += name;
    out += "\" ";
  }
  if (!address.empty()) {
    if (address.find('<') != std::string::npos) {
      out += address;
    } else {
      out += '<';
      out += address;
      out += '>';
    }
  }
}

std::vector<std::size_t> chooseListed(
    const std::string& displayList, const std::vector<KIVAddressData>& records,
    const std::function<std::string(std::size_t)>& displayForm) {
  if (displayList.empty()) {
    return {};
  }
  NameIndex index(records);
  std::string built;
  return appendListed(
      index, kToBits, displayList, records.size(),
      [&](std::size_t i, std::string& out) { out += displayForm(i); }, built);
}

void translateaddresses(KIVData& record) {
  const std::vector<KIVAddressData>& recipients = record.recipients;
  if (!record.displayTo.empty() || !record.displayCc.empty()) {
    NameIndex index(recipients);
    auto form = [&](std::size_t i, std::string& out) {
      appendDisplayForm(out, recipients[i].name, recipients[i].address);
    };
    appendListed(index, kToBits, record.displayTo, recipients.size(), form,
                 record.toText);
    appendListed(index, kCcBits, record.displayCc, recipients.size(), form,
                 record.ccText);
  }
  std::string from;
  appendDisplayForm(from, record.sender.name, record.sender.address);
  record.fromText = std::move(from);
}
