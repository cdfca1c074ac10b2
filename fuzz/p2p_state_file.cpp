// Reads arbitrary bytes as a peer-list state file, in the portable form and
// in the older native form. Whatever is accepted must be written again, and
// what is written must read back and be written to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "p2p/peerlist_storage.h"

namespace {

std::string written_state(const nodetool::peerlist_types& lists) {
  std::ostringstream out;
  if (!nodetool::peerlist_storage().store(out, lists)) std::abort();
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const bool portable : {true, false}) {
    std::istringstream in(bytes);
    const boost::optional<nodetool::peerlist_types> lists = nodetool::load_peerlist(in, portable);
    if (!lists) continue;
    const std::string encoded = written_state(*lists);
    std::istringstream again_in(encoded);
    const boost::optional<nodetool::peerlist_types> again = nodetool::load_peerlist(again_in, true);
    if (!again || again->white.size() != lists->white.size() || again->gray.size() != lists->gray.size() ||
        again->anchor.size() != lists->anchor.size())
      std::abort();
    if (written_state(*again) != encoded) std::abort();
  }
  return 0;
}
