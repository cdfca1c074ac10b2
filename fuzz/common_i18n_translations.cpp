// Translation files come from disk, outside the node's control: the loader must
// refuse any malformed bytes without reading outside them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/i18n.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  i18n_load_translations_from_contents(std::string(reinterpret_cast<const char*>(data), size));
  i18n_clear_translations_for_test();
  return 0;
}
