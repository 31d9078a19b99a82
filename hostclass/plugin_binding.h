// The module's side of the host interface: the exported entry point, and
// the operations the class code calls. Each operation that the host
// provides is looked up by its host name on first use; when the host lacks
// it, the call does nothing and yields null. The rest are routines of our
// own that work on the records of plugin_interface.h.

#ifndef KIVMSG_HOSTCLASS_PLUGIN_BINDING_H_
#define KIVMSG_HOSTCLASS_PLUGIN_BINDING_H_

#include <cstdint>

#include "hostclass/plugin_interface.h"

#if defined(_WIN32)
#define KIV_PLUGIN_EXPORT __declspec(dllexport)
#else
#define KIV_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

// Keeps the resolver (forgetting every operation found through an earlier
// one), announces the version of the records, then calls PluginEntry.
extern "C" KIV_PLUGIN_EXPORT void REALPluginMain(REALResolver resolver);

// Registers what the module offers; defined by the class code.
void PluginEntry();

void REALRegisterMethod(const REALmethodDefinition* method);
void REALRegisterClass(REALclassDefinition* definition);
void SetClassConsoleSafe(REALclassDefinition* definition);
// The instance data of `instance`, where the host said it lies; null for a
// null instance or definition.
void* REALGetClassData(REALobject instance,
                       const REALclassDefinition* definition);
REALstring REALBuildString(const char* bytes, std::uint32_t length);
void REALUnlockString(REALstring string);
// The string's bytes, zero-terminated; null (and length 0) for null.
const char* REALGetStringContents(REALstring string, std::uint32_t* length);
REALmemoryBlock REALNewMemoryBlock(std::uint32_t size);
void* REALMemoryBlockGetPtr(REALmemoryBlock block);
REALproc REALLoadGlobalMethod(const char* moduleName, const char* declaration);

#endif  // KIVMSG_HOSTCLASS_PLUGIN_BINDING_H_
