#include "hostclass/plugin_binding.h"

namespace {

REALResolver gResolver = nullptr;
// Bumped for every resolver the host hands over, so that no address found
// through an earlier one outlives it.
std::uint32_t gResolverGeneration = 0;

// One host operation, looked up by name the first time it is needed after
// a resolver arrived, and kept (a missing one is kept as null).
template <typename Proc>
class HostOperation {
 public:
  explicit HostOperation(const char* hostName) : name(hostName) {}

  Proc get() {
    if (generation != gResolverGeneration) {
      address = gResolver == nullptr ? nullptr
                                     : reinterpret_cast<Proc>(gResolver(name));
      generation = gResolverGeneration;
    }
    return address;
  }

 private:
  const char* name;
  Proc address = nullptr;
  std::uint32_t generation = 0;
};

HostOperation<PluginRegisterMethodProc> registerMethod("PluginRegisterMethod");
HostOperation<PluginRegisterClassProc> registerClass("PluginRegisterClass");
HostOperation<REALBuildStringProc> buildString("REALBuildString");
HostOperation<REALUnlockStringProc> unlockString("REALUnlockString");
HostOperation<NewMemoryBlockProc> newMemoryBlock("newMemoryBlock");
HostOperation<MemoryBlockGetPtrProc> memoryBlockGetPtr("memoryBlockGetPtr");
HostOperation<REALLoadGlobalMethodProc> loadGlobalMethod(
    "REALLoadGlobalMethod");

}  // namespace

extern "C" void REALPluginMain(REALResolver resolver) {
  gResolver = resolver;
  ++gResolverGeneration;
  if (resolver == nullptr) {
    return;
  }
  // Asked for once, before anything is registered; not kept.
  auto registerVersion = reinterpret_cast<RegisterPluginVersionProc>(
      resolver("RegisterPluginVersion"));
  if (registerVersion != nullptr) {
    registerVersion(kPluginVersion);
  }
  PluginEntry();
}

void REALRegisterMethod(const REALmethodDefinition* method) {
  if (auto op = registerMethod.get()) {
    op(method);
  }
}

void REALRegisterClass(REALclassDefinition* definition) {
  if (auto op = registerClass.get()) {
    op(definition);
  }
}

void SetClassConsoleSafe(REALclassDefinition* definition) {
  if (definition != nullptr) {
    definition->flags |= kClassConsoleSafe;
  }
}

void* REALGetClassData(REALobject instance,
                       const REALclassDefinition* definition) {
  if (instance == nullptr || definition == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<unsigned char*>(instance) +
         definition->classDataOffset;
}

REALstring REALBuildString(const char* bytes, std::uint32_t length) {
  auto op = buildString.get();
  return op == nullptr ? nullptr : op(bytes, length);
}

void REALUnlockString(REALstring string) {
  if (auto op = unlockString.get()) {
    op(string);
  }
}

const char* REALGetStringContents(REALstring string, std::uint32_t* length) {
  if (string == nullptr) {
    if (length != nullptr) {
      *length = 0;
    }
    return nullptr;
  }
  if (length != nullptr) {
    *length = string->length;
  }
  return string->contents;
}

REALmemoryBlock REALNewMemoryBlock(std::uint32_t size) {
  auto op = newMemoryBlock.get();
  return op == nullptr ? nullptr : op(size);
}

void* REALMemoryBlockGetPtr(REALmemoryBlock block) {
  auto op = memoryBlockGetPtr.get();
  return op == nullptr ? nullptr : op(block);
}

REALproc REALLoadGlobalMethod(const char* moduleName, const char* declaration) {
  auto op = loadGlobalMethod.get();
  return op == nullptr ? nullptr : op(moduleName, declaration);
}
