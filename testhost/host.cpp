#include "testhost/host.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <utility>

#include "testhost/platform.h"

// The host's own layout of a memory block; the module never sees inside.
struct REALmemoryBlockStruct {
  std::vector<unsigned char> bytes;
  bool alive = true;
};

namespace kivhost {

namespace {

Host* gCurrent = nullptr;

// Bytes a host leaves around the instance data, checked after each call.
const unsigned char kGuardByte = 0xA5;
const std::uint32_t kTailGuard = 16;
// What a new memory block holds before the module writes to it: not zero,
// so that a byte the module was to clear and did not shows.
const unsigned char kFreshBlockByte = 0xCD;
// Larger requests are refused, as a host out of memory would.
const std::uint32_t kMaxBlockSize = 1u << 30;
const std::uint32_t kMaxDataSize = 1u << 20;

const char* const kMsgBoxDeclaration = "MsgBox( s as String )";

std::string trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
    ++begin;
  }
  while (end > begin &&
         std::isspace(static_cast<unsigned char>(text[end - 1]))) {
    --end;
  }
  return text.substr(begin, end - begin);
}

// "as T" with T a word; empty when `text` is not of that form.
std::string typeAfterAs(const std::string& text) {
  const std::string t = trim(text);
  if (t.size() < 4 || t.compare(0, 3, "as ") != 0) {
    return std::string();
  }
  const std::string type = trim(t.substr(3));
  for (char c : type) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      return std::string();
    }
  }
  return type;
}

// The resolver and the operations, as the module calls them. None lets an
// exception out: across a module boundary it could not be caught.
REALproc resolveOperation(const char* name) {
  try {
    return gCurrent != nullptr && name != nullptr ? gCurrent->resolve(name)
                                                  : nullptr;
  } catch (...) {
    return nullptr;
  }
}

void opRegisterPluginVersion(std::int32_t version) {
  try {
    if (gCurrent != nullptr) {
      gCurrent->registerVersion(version);
    }
  } catch (...) {
  }
}

void opRegisterMethod(const REALmethodDefinition* method) {
  try {
    if (gCurrent != nullptr) {
      gCurrent->registerMethod(method);
    }
  } catch (...) {
  }
}

void opRegisterClass(REALclassDefinition* definition) {
  try {
    if (gCurrent != nullptr) {
      gCurrent->registerClass(definition);
    }
  } catch (...) {
  }
}

REALstring opBuildString(const char* bytes, std::uint32_t length) {
  try {
    return gCurrent != nullptr ? gCurrent->buildString(bytes, length) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

void opUnlockString(REALstring string) {
  try {
    if (gCurrent != nullptr) {
      gCurrent->unlockString(string);
    }
  } catch (...) {
  }
}

REALmemoryBlock opNewMemoryBlock(std::uint32_t size) {
  try {
    return gCurrent != nullptr ? gCurrent->newMemoryBlock(size) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

void* opMemoryBlockGetPtr(REALmemoryBlock block) {
  try {
    return gCurrent != nullptr ? gCurrent->memoryBlockGetPtr(block) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

REALproc opLoadGlobalMethod(const char* moduleName, const char* declaration) {
  try {
    return gCurrent != nullptr
               ? gCurrent->loadGlobalMethod(moduleName, declaration)
               : nullptr;
  } catch (...) {
    return nullptr;
  }
}

void hostMsgBox(REALstring text) {
  try {
    if (gCurrent != nullptr) {
      gCurrent->messages.push_back(gCurrent->bytesOf(text));
    }
  } catch (...) {
  }
}

template <typename Function>
REALproc asProc(Function function) {
  return reinterpret_cast<REALproc>(function);
}

}  // namespace

bool parseDeclaration(const std::string& text, Declaration* declaration) {
  const std::size_t open = text.find('(');
  const std::size_t close =
      text.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) {
    return false;
  }
  Declaration parsed;
  parsed.name = trim(text.substr(0, open));
  if (parsed.name.empty()) {
    return false;
  }
  for (char c : parsed.name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
      return false;
    }
  }
  const std::string parameters = trim(text.substr(open + 1, close - open - 1));
  std::size_t start = 0;
  while (!parameters.empty() && start <= parameters.size()) {
    std::size_t comma = parameters.find(',', start);
    if (comma == std::string::npos) {
      comma = parameters.size();
    }
    const std::string parameter = trim(parameters.substr(start, comma - start));
    const std::size_t as = parameter.find(' ');
    if (as == std::string::npos) {
      return false;
    }
    const std::string type = typeAfterAs(parameter.substr(as + 1));
    if (type.empty()) {
      return false;
    }
    parsed.parameterTypes.push_back(type);
    start = comma + 1;
  }
  const std::string rest = trim(text.substr(close + 1));
  if (!rest.empty()) {
    parsed.resultType = typeAfterAs(rest);
    if (parsed.resultType.empty()) {
      return false;
    }
  }
  *declaration = std::move(parsed);
  return true;
}

struct Host::Instance {
  const REALclassDefinition* definition;
  std::uint32_t dataSize;
  // max_align_t units keep the instance data aligned for any field.
  std::vector<std::max_align_t> memory;

  unsigned char* bytes() {
    return reinterpret_cast<unsigned char*>(memory.data());
  }
  const unsigned char* bytes() const {
    return reinterpret_cast<const unsigned char*>(memory.data());
  }
  REALobject object() { return reinterpret_cast<REALobject>(memory.data()); }
};

struct Host::String {
  REALstringStruct head;
  std::string bytes;
  std::uint32_t references;
};

struct Host::Block {
  REALmemoryBlockStruct block;
};

Host::Host(const std::string& modulePath, HostOptions hostOptions)
    : options(std::move(hostOptions)) {
  if (gCurrent != nullptr) {
    throw HostError("only one host at a time");
  }
  gCurrent = this;
  library = openLibrary(modulePath, &error);
  if (library == nullptr) {
    return;
  }
  auto entry = reinterpret_cast<REALPluginMainProc>(
      findSymbol(library, "REALPluginMain"));
  if (entry == nullptr) {
    error = modulePath + " has no REALPluginMain";
    return;
  }
  entry(&resolveOperation);
  entryCalled = true;
}

Host::~Host() {
  while (!instances.empty()) {
    deleteInstance(instances.begin()->first);
  }
  closeLibrary(library);
  gCurrent = nullptr;
}

Host* Host::current() {
  return gCurrent;
}

const REALclassDefinition* Host::findClass(const std::string& name) const {
  for (const RegisteredClass& c : classes) {
    if (c.definition->name != nullptr && name == c.definition->name) {
      return c.definition;
    }
  }
  return nullptr;
}

REALproc Host::resolve(const char* name) {
  // The module keeps what it is told, null included, so that bookkeeping
  // of ours failing must not make an operation look missing.
  try {
    resolvedNames.push_back(name);
  } catch (...) {
  }
  if (options.withheld.find(name) != options.withheld.end()) {
    return nullptr;
  }
  static const std::pair<const char*, REALproc> kOperations[] = {
      {"RegisterPluginVersion", asProc(&opRegisterPluginVersion)},
      {"PluginRegisterMethod", asProc(&opRegisterMethod)},
      {"PluginRegisterClass", asProc(&opRegisterClass)},
      {"REALBuildString", asProc(&opBuildString)},
      {"REALUnlockString", asProc(&opUnlockString)},
      {"newMemoryBlock", asProc(&opNewMemoryBlock)},
      {"memoryBlockGetPtr", asProc(&opMemoryBlockGetPtr)},
      {"REALLoadGlobalMethod", asProc(&opLoadGlobalMethod)},
  };
  for (const auto& operation : kOperations) {
    if (std::strcmp(operation.first, name) == 0) {
      return operation.second;
    }
  }
  return nullptr;
}

void Host::registerVersion(std::int32_t version) {
  pluginVersion = version;
  events.push_back("version " + std::to_string(version));
}

void Host::registerMethod(const REALmethodDefinition* method) {
  registeredMethods.push_back(method);
  events.push_back(std::string("method ") +
                   (method != nullptr && method->declaration != nullptr
                        ? method->declaration
                        : "(null)"));
}

void Host::registerClass(REALclassDefinition* definition) {
  if (definition == nullptr) {
    events.push_back("class (null)");
    return;
  }
  definition->classDataOffset = ClassDataOffset;
  classes.push_back(RegisteredClass{definition, definition->flags});
  events.push_back(std::string("class ") +
                   (definition->name != nullptr ? definition->name : "(null)"));
}

REALobject Host::newInstance(const REALclassDefinition* definition) {
  if (definition == nullptr || definition->dataSize > kMaxDataSize) {
    throw HostError("no class to instantiate");
  }
  auto instance = std::make_unique<Instance>();
  instance->definition = definition;
  instance->dataSize = definition->dataSize;
  const std::size_t size = ClassDataOffset + definition->dataSize + kTailGuard;
  instance->memory.resize((size + sizeof(std::max_align_t) - 1) /
                          sizeof(std::max_align_t));
  unsigned char* bytes = instance->bytes();
  std::memset(bytes, kGuardByte, size);
  std::memset(bytes + ClassDataOffset, 0, definition->dataSize);
  REALobject object = instance->object();
  instances[object] = std::move(instance);
  if (definition->constructor != nullptr) {
    reinterpret_cast<REALInstanceProc>(definition->constructor)(object);
  }
  return object;
}

void Host::deleteInstance(REALobject instance) {
  auto found = instances.find(instance);
  if (found == instances.end()) {
    throw HostError("not an instance of this host");
  }
  const REALclassDefinition* definition = found->second->definition;
  if (definition->destructor != nullptr) {
    reinterpret_cast<REALInstanceProc>(definition->destructor)(instance);
  }
  instances.erase(found);
}

Host::Instance& Host::instanceOf(REALobject instance) const {
  auto found = instances.find(instance);
  if (found == instances.end()) {
    throw HostError("not an instance of this host");
  }
  return *found->second;
}

bool Host::instanceIntact(REALobject instance) const {
  const Instance& i = instanceOf(instance);
  const unsigned char* bytes = i.bytes();
  for (std::uint32_t k = 0; k < ClassDataOffset; ++k) {
    if (bytes[k] != kGuardByte) {
      return false;
    }
  }
  const unsigned char* tail = bytes + ClassDataOffset + i.dataSize;
  for (std::uint32_t k = 0; k < kTailGuard; ++k) {
    if (tail[k] != kGuardByte) {
      return false;
    }
  }
  return true;
}

const unsigned char* Host::classData(REALobject instance) const {
  return instanceOf(instance).bytes() + ClassDataOffset;
}

REALstring Host::stringProperty(REALobject instance,
                                const std::string& name) const {
  const Instance& i = instanceOf(instance);
  const REALclassDefinition* definition = i.definition;
  for (std::uint32_t k = 0;
       definition->properties != nullptr && k < definition->propertyCount;
       ++k) {
    const REALproperty& property = definition->properties[k];
    if (property.name == nullptr || name != property.name) {
      continue;
    }
    if (property.type == nullptr || std::string(property.type) != "String") {
      throw HostError(name + " is not a String property");
    }
    if (reinterpret_cast<std::uintptr_t>(property.getter) !=
        ~std::uintptr_t(0)) {
      throw HostError(name + " is not read from the instance data");
    }
    if (std::uint64_t(property.param) + sizeof(REALstring) > i.dataSize) {
      throw HostError(name + " lies outside the instance data");
    }
    REALstring value;
    std::memcpy(&value, i.bytes() + ClassDataOffset + property.param,
                sizeof value);
    if (value != nullptr && !isLiveString(value)) {
      throw HostError(name + " holds no live string");
    }
    return value;
  }
  throw HostError("no property " + name);
}

const REALmethodDefinition* Host::findMethod(
    const REALclassDefinition* definition,
    const std::string& declaration) const {
  for (std::uint32_t k = 0;
       definition->methods != nullptr && k < definition->methodCount; ++k) {
    const REALmethodDefinition& method = definition->methods[k];
    if (method.declaration != nullptr && declaration == method.declaration) {
      return &method;
    }
  }
  return nullptr;
}

REALproc Host::methodFunction(REALobject instance,
                              const std::string& declaration,
                              const std::vector<std::string>& parameterTypes,
                              const std::string& resultType) const {
  const Instance& i = instanceOf(instance);
  const REALmethodDefinition* method = findMethod(i.definition, declaration);
  if (method == nullptr || method->function == nullptr) {
    throw HostError("no method " + declaration);
  }
  Declaration parsed;
  if (!parseDeclaration(declaration, &parsed) ||
      parsed.parameterTypes != parameterTypes ||
      parsed.resultType != resultType) {
    throw HostError("called with other types than declared: " + declaration);
  }
  return method->function;
}

std::int32_t Host::callInteger(REALobject instance,
                               const std::string& declaration) {
  auto function = reinterpret_cast<REALIntegerMethod>(
      methodFunction(instance, declaration, {}, "Integer"));
  return function(instance);
}

std::int32_t Host::callInteger(REALobject instance,
                               const std::string& declaration,
                               REALstring argument) {
  auto function = reinterpret_cast<REALIntegerOfStringMethod>(
      methodFunction(instance, declaration, {"String"}, "Integer"));
  return function(instance, argument);
}

REALstring Host::callString(REALobject instance, const std::string& declaration,
                            std::int32_t argument) {
  auto function = reinterpret_cast<REALStringOfIntegerMethod>(
      methodFunction(instance, declaration, {"Integer"}, "String"));
  return function(instance, static_cast<std::uint32_t>(argument));
}

REALmemoryBlock Host::callMemoryBlock(REALobject instance,
                                      const std::string& declaration,
                                      std::int32_t argument) {
  auto function = reinterpret_cast<REALMemoryBlockOfIntegerMethod>(
      methodFunction(instance, declaration, {"Integer"}, "MemoryBlock"));
  return function(instance, static_cast<std::uint32_t>(argument));
}

REALstring Host::buildString(const char* bytes, std::uint32_t length) {
  if (bytes == nullptr && length != 0) {
    return nullptr;
  }
  auto string = std::make_unique<String>();
  if (length != 0) {
    string->bytes.assign(bytes, length);
  }
  string->references = 1;
  string->head.contents = string->bytes.c_str();
  string->head.length = length;
  REALstring handle = &string->head;
  strings[handle] = std::move(string);
  ++stringsMade;
  return handle;
}

REALstring Host::newString(const std::string& bytes) {
  if (bytes.size() > 0xFFFFFFFFu) {
    throw HostError("string too long");
  }
  return buildString(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void Host::unlockString(REALstring string) {
  if (string == nullptr) {
    return;
  }
  auto found = strings.find(string);
  if (found == strings.end()) {
    ++releasedUnknown;
    return;
  }
  String& s = *found->second;
  if (s.references == 0) {
    ++releasedTwice;
    return;
  }
  if (--s.references == 0) {
    std::string().swap(s.bytes);
    s.head.contents = "";
    s.head.length = 0;
    ++deadStrings;
  }
}

void Host::releaseString(REALstring string) {
  unlockString(string);
}

bool Host::isLiveString(REALstring string) const {
  auto found = strings.find(string);
  return found != strings.end() && found->second->references > 0;
}

std::uint32_t Host::referencesOf(REALstring string) const {
  auto found = strings.find(string);
  return found == strings.end() ? 0 : found->second->references;
}

std::string Host::bytesOf(REALstring string) const {
  if (string == nullptr) {
    return std::string();
  }
  if (!isLiveString(string)) {
    throw HostError("not a live host string");
  }
  return strings.find(string)->second->bytes;
}

REALmemoryBlock Host::newMemoryBlock(std::uint32_t size) {
  if (refuseBlocks || size > kMaxBlockSize) {
    return nullptr;
  }
  auto block = std::make_unique<Block>();
  block->block.bytes.assign(size, kFreshBlockByte);
  REALmemoryBlock handle = &block->block;
  blocks[handle] = std::move(block);
  return handle;
}

void* Host::memoryBlockGetPtr(REALmemoryBlock block) {
  auto found = blocks.find(block);
  if (found == blocks.end() || !found->second->block.alive) {
    ++unknownBlockAccess;
    return nullptr;
  }
  return found->second->block.bytes.data();
}

std::vector<unsigned char> Host::bytesOf(REALmemoryBlock block) const {
  auto found = blocks.find(block);
  if (found == blocks.end() || !found->second->block.alive) {
    throw HostError("not a live memory block");
  }
  return found->second->block.bytes;
}

void Host::releaseBlock(REALmemoryBlock block) {
  if (block == nullptr) {
    return;
  }
  auto found = blocks.find(block);
  if (found == blocks.end()) {
    ++releasedUnknown;
    return;
  }
  REALmemoryBlockStruct& b = found->second->block;
  if (!b.alive) {
    ++releasedTwice;
    return;
  }
  std::vector<unsigned char>().swap(b.bytes);
  b.alive = false;
  ++deadBlocks;
}

REALproc Host::loadGlobalMethod(const char* moduleName,
                                const char* declaration) {
  if (moduleName == nullptr && declaration != nullptr &&
      std::strcmp(declaration, kMsgBoxDeclaration) == 0) {
    return asProc(&hostMsgBox);
  }
  return nullptr;
}

std::size_t Host::liveStrings() const {
  return strings.size() - deadStrings;
}

std::size_t Host::liveBlocks() const {
  return blocks.size() - deadBlocks;
}

}  // namespace kivhost
