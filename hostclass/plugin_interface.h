// The records and operations through which the host and a plug-in module
// meet. Both sides include this header: the module fills the definition
// records and calls the operations; the host answers the resolver and reads
// the records. Everything is plain C with the platform's default calling
// convention, so the entry point is exported under its own, undecorated name.
//
// Host instances and memory blocks are opaque to the module. Of a host
// string the module may read only the two fields declared here, and only
// through REALGetStringContents.

#ifndef KIVMSG_HOSTCLASS_PLUGIN_INTERFACE_H_
#define KIVMSG_HOSTCLASS_PLUGIN_INTERFACE_H_

#include <cstdint>

extern "C" {

// The version of these records that a module announces and fills.
enum { kPluginVersion = 9 };

// Flag of a class definition: the class may be used by console programs.
enum { kClassConsoleSafe = 4 };

struct REALobjectStruct;       // a host instance; laid out by the host
struct REALmemoryBlockStruct;  // a host memory block; laid out by the host

// The head of every host string: `contents` holds `length` bytes (zero
// bytes among them) followed by one zero byte. The host keeps its reference
// count and anything else it needs elsewhere.
struct REALstringStruct {
  const char* contents;
  std::uint32_t length;
};

typedef REALobjectStruct* REALobject;
typedef REALstringStruct* REALstring;
typedef REALmemoryBlockStruct* REALmemoryBlock;

// Any function, as it is stored in a record or resolved by name; it is
// converted back to its real type (below) before it is called.
typedef void (*REALproc)(void);

// Answers an operation's name with its address, or null when the host has
// no such operation.
typedef REALproc (*REALResolver)(const char* name);

// The module's one exported function.
typedef void (*REALPluginMainProc)(REALResolver resolver);

// One method of a class: `function` takes the instance first, then the
// arguments that `declaration` names.
struct REALmethodDefinition {
  REALproc function;
  REALproc setterFunction;
  const char* declaration;
  std::uint32_t flags;
  std::uint32_t reserved1;
  std::uint32_t reserved2;
};

// One property. With no getter of its own (getter all bits set) the host
// reads the property from the instance data, `param` bytes from its start.
struct REALproperty {
  const char* group;
  const char* name;
  const char* type;
  std::uint32_t flags;
  REALproc getter;
  REALproc setter;
  std::uint32_t param;
  REALproc editor;
  std::uint32_t reserved1;
};

// One class constant, e.g. "kVersion as Double = 1.00".
struct REALconstant {
  const char* declaration;
  const char* reserved1;
  std::uint32_t reserved2;
};

// A class as the module describes it. The host reserves `dataSize` bytes of
// instance data in every instance, hands them over cleared, and on
// registration writes into `classDataOffset` where they lie: that many
// bytes from the start of the instance.
struct REALclassDefinition {
  std::uint32_t version;
  const char* name;
  const char* superName;
  std::uint32_t dataSize;
  std::uint32_t classDataOffset;  // written by the host
  REALproc constructor;           // void (*)(REALobject)
  REALproc destructor;            // void (*)(REALobject)
  const REALproperty* properties;
  std::uint32_t propertyCount;
  const REALmethodDefinition* methods;
  std::uint32_t methodCount;
  const REALconstant* constants;
  std::uint32_t constantCount;
  std::uint32_t flags;
  std::uint32_t reserved1;
  std::uint32_t reserved2;
};

// The host operations, by the names the resolver knows them by.
typedef void (*RegisterPluginVersionProc)(std::int32_t version);
// "PluginRegisterMethod"; the record stays valid while the module is loaded.
typedef void (*PluginRegisterMethodProc)(const REALmethodDefinition* method);
// "PluginRegisterClass"; the host writes classDataOffset.
typedef void (*PluginRegisterClassProc)(REALclassDefinition* definition);
// "REALBuildString": a new string holding a copy of exactly `length` bytes;
// the caller holds its one reference.
typedef REALstring (*REALBuildStringProc)(const char* bytes,
                                          std::uint32_t length);
// "REALUnlockString": drops one reference; null is allowed.
typedef void (*REALUnlockStringProc)(REALstring string);
// "newMemoryBlock": a new block of `size` bytes, owned by whoever receives
// it as a method result.
typedef REALmemoryBlock (*NewMemoryBlockProc)(std::uint32_t size);
// "memoryBlockGetPtr": the block's writable bytes.
typedef void* (*MemoryBlockGetPtrProc)(REALmemoryBlock block);
// "REALLoadGlobalMethod": a global method of the host by its declaration,
// or null; `moduleName` is null for the host's own.
typedef REALproc (*REALLoadGlobalMethodProc)(const char* moduleName,
                                             const char* declaration);

// Class callbacks and method shapes, as the host calls them. Integer
// arguments that count positions are taken unsigned.
typedef void (*REALInstanceProc)(REALobject instance);
typedef std::int32_t (*REALIntegerMethod)(REALobject instance);
typedef std::int32_t (*REALIntegerOfStringMethod)(REALobject instance,
                                                  REALstring argument);
typedef REALstring (*REALStringOfIntegerMethod)(REALobject instance,
                                                std::uint32_t argument);
typedef REALmemoryBlock (*REALMemoryBlockOfIntegerMethod)(
    REALobject instance, std::uint32_t argument);
// A host global method such as "MsgBox( s as String )".
typedef void (*REALStringGlobalMethod)(REALstring argument);

}  // extern "C"

#endif  // KIVMSG_HOSTCLASS_PLUGIN_INTERFACE_H_
