/*
 * Hands out one static table pairing the build's version with writeEml().
 */
#include "mime/eml_module.h"

#include "mime/eml.h"

extern "C" __attribute__((visibility("default"))) const kivmime::EmlModule*
kivmime_eml_module() {
  static const kivmime::EmlModule module = {KIVMSG_VERSION, &kivmime::writeEml};
  return &module;
}
