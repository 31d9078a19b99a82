// A stand-in for the host environment: loads a plug-in module by path,
// answers its resolver, keeps what it registers, makes and destroys
// instances of its classes, calls their methods by declaration, and keeps
// the host strings and memory blocks that pass between them. It audits
// them: every string and block ever made stays known, so a release of one
// already released, or of one never made, is counted instead of corrupting
// memory, and whatever is still alive can be counted.
//
// The resolver carries no context, so at most one Host exists at a time.

#ifndef KIVMSG_TESTHOST_HOST_H_
#define KIVMSG_TESTHOST_HOST_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostclass/plugin_interface.h"

namespace kivhost {

// A method declaration taken apart: "GetAttachmentName( number as Integer )
// as String" has name GetAttachmentName, parameter types {Integer} and
// result type String. An empty result type means none.
struct Declaration {
  std::string name;
  std::vector<std::string> parameterTypes;
  std::string resultType;
};
// False when `text` is not of the form "Name( [p as T, ...] ) [as T]".
bool parseDeclaration(const std::string& text, Declaration* declaration);

// What the host was asked to do wrong; thrown by the host's own calls,
// never into the module.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HostOptions {
  // Operation names the resolver answers with null.
  // Compared without copies: a lookup must not allocate.
  std::set<std::string, std::less<>> withheld;
};

// A class as registered, with the flags it had at that moment.
struct RegisteredClass {
  REALclassDefinition* definition;  // not owned: the module's record
  std::uint32_t flagsAtRegistration;
};

class Host {
 public:
  // Where the host puts instance data inside an instance; anything but 0,
  // so that a module that ignores what the definition says is caught.
  static constexpr std::uint32_t ClassDataOffset = 32;

  // Loads the module and calls its entry point. `error` tells why not when
  // loaded() is false.
  explicit Host(const std::string& modulePath, HostOptions options = {});
  // Destroys the instances still alive (finalizer first), then unloads.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool loaded() const { return entryCalled; }
  std::string error;

  // What the module did while it was loaded, in order: "version 9",
  // "method <declaration>", "class <name>".
  std::vector<std::string> events;
  // Every name the resolver was asked for, in order.
  std::vector<std::string> resolvedNames;
  std::int32_t pluginVersion = -1;
  std::vector<const REALmethodDefinition*> registeredMethods;
  std::vector<RegisteredClass> classes;

  const REALclassDefinition* findClass(const std::string& name) const;

  // Instances. newInstance() hands the class data over cleared and calls
  // the class's constructor; deleteInstance() calls its destructor.
  REALobject newInstance(const REALclassDefinition* definition);
  void deleteInstance(REALobject instance);
  std::size_t liveInstances() const { return instances.size(); }
  // True while the host's bytes around the instance data are untouched.
  bool instanceIntact(REALobject instance) const;
  // The instance data, as REALGetClassData should find it.
  const unsigned char* classData(REALobject instance) const;

  // A property as the host reads it: the string reference stored in the
  // instance data at the position the property record names. Borrowed: the
  // instance keeps its reference. Throws HostError for an unknown property
  // or a field that holds no live string.
  REALstring stringProperty(REALobject instance, const std::string& name) const;

  // Methods by declaration, with the argument and result types it names;
  // HostError when the class has no such method or the types differ.
  const REALmethodDefinition* findMethod(const REALclassDefinition* definition,
                                         const std::string& declaration) const;
  std::int32_t callInteger(REALobject instance, const std::string& declaration);
  std::int32_t callInteger(REALobject instance, const std::string& declaration,
                           REALstring argument);
  REALstring callString(REALobject instance, const std::string& declaration,
                        std::int32_t argument);
  REALmemoryBlock callMemoryBlock(REALobject instance,
                                  const std::string& declaration,
                                  std::int32_t argument);

  // Host strings: a new one holds one reference, owned by the caller.
  REALstring newString(const std::string& bytes);
  void releaseString(REALstring string);
  // The bytes of a live string; HostError for anything else. Null: "".
  std::string bytesOf(REALstring string) const;
  bool isLiveString(REALstring string) const;
  std::uint32_t referencesOf(REALstring string) const;

  // Memory blocks belong to whoever receives them; tests release them.
  std::vector<unsigned char> bytesOf(REALmemoryBlock block) const;
  void releaseBlock(REALmemoryBlock block);
  // When set, newMemoryBlock yields null, as a host out of memory would.
  bool refuseBlocks = false;

  // The audit.
  std::size_t liveStrings() const;
  std::size_t liveBlocks() const;
  std::size_t stringsMade = 0;
  std::size_t releasedTwice = 0;    // strings and blocks released when dead
  std::size_t releasedUnknown = 0;  // pointers the host never handed out
  std::size_t unknownBlockAccess = 0;

  // Texts the host's "MsgBox( s as String )" was shown.
  std::vector<std::string> messages;

  // Answers for the module; public only so that the resolver's free
  // functions reach them.
  REALproc resolve(const char* name);
  void registerVersion(std::int32_t version);
  void registerMethod(const REALmethodDefinition* method);
  void registerClass(REALclassDefinition* definition);
  REALstring buildString(const char* bytes, std::uint32_t length);
  void unlockString(REALstring string);
  REALmemoryBlock newMemoryBlock(std::uint32_t size);
  void* memoryBlockGetPtr(REALmemoryBlock block);
  REALproc loadGlobalMethod(const char* moduleName, const char* declaration);

  static Host* current();

 private:
  struct Instance;
  struct String;
  struct Block;
  Instance& instanceOf(REALobject instance) const;
  REALproc methodFunction(REALobject instance, const std::string& declaration,
                          const std::vector<std::string>& parameterTypes,
                          const std::string& resultType) const;

  HostOptions options;
  void* library = nullptr;
  bool entryCalled = false;
  std::map<REALobject, std::unique_ptr<Instance>> instances;
  // Dead strings and blocks are kept (their bytes freed) so that their
  // addresses are never reused and a second release is seen as one.
  std::map<const REALstringStruct*, std::unique_ptr<String>> strings;
  std::map<const REALmemoryBlockStruct*, std::unique_ptr<Block>> blocks;
  std::size_t deadStrings = 0;
  std::size_t deadBlocks = 0;
};

}  // namespace kivhost

#endif  // KIVMSG_TESTHOST_HOST_H_
