// Damaged and hostile compound files, one class of damage at a time, made
// from sound files of the fixture writer by changing what its layout says.
// The damage tests check each one's outcome, the damage figures measure what
// each costs, and the fuzz targets start from them.

#ifndef KIVMSG_TESTING_DAMAGE_CASES_H_
#define KIVMSG_TESTING_DAMAGE_CASES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "testing/cfb_builder.h"

namespace kivrobust {

struct DamageCase {
  std::string group;  // the class of damage, e.g. "cycle"
  std::string name;   // what was done to the file
  kivtest::Bytes image;
  int result;  // what Storage::result() must be after open()
  // Part of the text of a note the open must give once every stream has
  // been read (Storage::notes()); empty where reading loses nothing, and
  // then no note may be given.
  std::string note;
};

// Every case. `scale` multiplies the counts that drive cost (entries in one
// storage, nesting depth, storages sharing a tree, recipients): 1 gives the
// test suite's files of a few to some tens of KB, 16 files of about 1 MB.
std::vector<DamageCase> damageCases(std::uint32_t scale);

// A sound message with every stream the walk stores, at every level: two
// recipients, one attachment whose data lives in big blocks.
kivtest::CfbBuilder sampleMessage(int majorVersion);

// Directory entry fields, as offsets inside a 128-byte entry.
// clang-format off
constexpr std::size_t kEntryNameLength = 64;
constexpr std::size_t kEntryType       = 66;
constexpr std::size_t kEntryLeft       = 68;
constexpr std::size_t kEntryRight      = 72;
constexpr std::size_t kEntryChild      = 76;
constexpr std::size_t kEntryStart      = 116;
constexpr std::size_t kEntrySize       = 120;
// clang-format on

}  // namespace kivrobust

#endif  // KIVMSG_TESTING_DAMAGE_CASES_H_
