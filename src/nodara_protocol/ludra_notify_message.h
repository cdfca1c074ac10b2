// The transaction message every stem, fluff and covert send of the relay
// uses: a NOTIFY_NEW_TRANSACTIONS body, optionally padded with spaces so
// that its size lands just below a multiple of 1024 bytes and says little
// about the transactions it carries.
#pragma once

#include <cstddef>
#include <vector>

#include "net/ludra_message_writer.h"
#include "nodara_basic/blobdatatype.h"

namespace nodara {
namespace ludra {

// The padding granularity of relayed transaction messages.
constexpr std::size_t TX_PADDING_GRANULE = 1024;

// The first guess of the padding for these transactions, before the trial
// serialisation corrects it: from an estimate of the body size that counts
// the fixed fields (13 bytes), the varint of the count and each blob with
// its length's varint; less the padding's own length varint and 2 bytes.
std::size_t estimated_tx_padding(const std::vector<blobdata>& txs);

// The message body in a writer whose header is still to be filled. `fluff`
// false writes "dandelionpp_fluff" false; a fluff message leaves the key
// out. Throws std::runtime_error when the body cannot be serialised.
lattis::ludra::message_writer build_tx_message(std::vector<blobdata> txs, bool pad, bool fluff);

}  // namespace ludra
}  // namespace nodara
