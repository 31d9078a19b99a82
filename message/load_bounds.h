// What one load of the model shares between the storages it reads: the
// storage walk's marks, so that each storage is entered and each entry
// listed once, the byte and listing budgets of message/limits.h, and the
// bounded warnings of one object.

#ifndef KIVMSG_MESSAGE_LOAD_BOUNDS_H_
#define KIVMSG_MESSAGE_LOAD_BOUNDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "container/ssfunctions.h"
#include "container/storage_walk.h"
#include "kivmsg/property.h"
#include "kivmsg/warning.h"

namespace kivmsg {

// What one load shares between the storages it reads: the storage walk's
// per-entry marks, and the byte and listing budgets of message/limits.h.
struct LoadBounds {
  explicit LoadBounds(SSFUNCTIONS::Storage& storage);

  SSFUNCTIONS::Storage* storage;  // not owned
  SSFUNCTIONS::WalkMarks marks;
  std::uint64_t bytesLeft;
  std::uint64_t listedLeft;

  // Marks the storage at `index` entered; false when it was before (shared
  // by two parents, or leading back to an ancestor) or is no storage.
  [[nodiscard]] bool enter(std::uint32_t index);
};

// Bounded warnings for one object, each raised (raise_warning.h): past
// kMaxWarningsPerObject, one more counts the rest.
class Warnings {
 public:
  explicit Warnings(std::vector<Warning>& target) : kept(target) {}
  void add(WarningKind kind, std::string text);
  ~Warnings();
  Warnings(const Warnings&) = delete;
  Warnings& operator=(const Warnings&) = delete;

 private:
  std::vector<Warning>& kept;
  std::uint32_t dropped = 0;
};

// The fresh children of the storage at `index`: entries no storage read
// before has listed, each once. A child tree that belongs to a storage read
// before, and a listing past the load's budget, give none, with a warning.
std::vector<std::uint32_t> listChildren(LoadBounds& bounds, std::uint32_t index,
                                        Warnings& warnings);

// Reads the stream of entry `index` whole, within the load's byte budget;
// false (and a warning) when the budget does not allow it.
bool readStream(LoadBounds& bounds, std::uint32_t index, Bytes& out,
                Warnings& warnings);
// The same into the start of `buffer`, which grows to hold the stream and
// never shrinks; `length` is what was read.
bool readStreamInto(LoadBounds& bounds, std::uint32_t index, Bytes& buffer,
                    std::uint32_t& length, Warnings& warnings);

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_LOAD_BOUNDS_H_
