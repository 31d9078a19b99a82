#include "convert/eml_module.h"

#include "convert/eml.h"

extern "C" __attribute__((visibility("default"))) const kivconvert::EmlModule*
kivconvert_eml_module() {
  static const kivconvert::EmlModule module = {KIVMSG_VERSION,
                                               &kivconvert::writeEml};
  return &module;
}
