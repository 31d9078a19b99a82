// The walk over a message file's storages that fills a KIVData
// (kivfunctions.cpp), and the step that builds the formatted From, To and
// CC texts from it (kivfunctions_addresses.cpp).

#ifndef KIVMSG_EXTRACTION_KIVFUNCTIONS_H_
#define KIVMSG_EXTRACTION_KIVFUNCTIONS_H_

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "container/ssfunctions.h"
#include "extraction/kivdata.h"

// Walks the storage at `path` (ending in "/") in `mode` 0 (the message),
// 1 (a recipient) or 2 (an attachment) and stores what it finds in `record`.
void visit(int mode, SSFUNCTIONS::Storage* storage, std::string path,
           KIVData& record);

// The address step (kivfunctions_addresses.cpp): builds toText and ccText
// (extended) and fromText (replaced).
void translateaddresses(KIVData& record);

// The display form of an address, appended to `out`: "name" and a space,
// then <address>. A name holding "<" is left out; an address holding "<"
// is taken as it stands.
void appendDisplayForm(std::string& out, const std::string& name,
                       const std::string& address);

// The same choice on any records, for a program that formats entries its
// own way: the positions of the records whose name occurs in
// `displayList` and not in the text built so far from the entries chosen
// before (joined by ", "; `displayForm(i)` gives record i's entry). Linear
// in the texts and names.
std::vector<std::size_t> chooseListed(
    const std::string& displayList, const std::vector<KIVAddressData>& records,
    const std::function<std::string(std::size_t)>& displayForm);

// Where the walk writes its "Visiting " texts; standard output unless a
// program that embeds the walk points it elsewhere. Null silences it.
void setVisitOutput(std::ostream* out);
std::ostream* visitOutput();

#endif  // KIVMSG_EXTRACTION_KIVFUNCTIONS_H_
