#include "nodara_protocol/ludra_notify_message.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "common/base58.h"
#include "nodara_protocol/defs/nodara_protocol_defs.h"
#include "storages/portable_storage.h"

namespace nodara {
namespace ludra {
namespace {

// The bytes of the portable storage around the fields that the estimate
// does not count one by one.
constexpr std::size_t FIXED_ESTIMATE = 13;
// Added to the padding's own length varint when the padding is sized.
constexpr std::size_t PADDING_OVERHEAD = 2;
// The first buffer of both serialisations.
constexpr std::size_t MESSAGE_RESERVE = 8192;

std::size_t varint_size(std::size_t value) { return tools::varint_to_string(value).size(); }

bool serialise(const NOTIFY_NEW_TRANSACTIONS::request_t& request, lattis::byte_stream& out) {
  lattis::serialization::portable_storage document;
  request.store(document);
  return document.store_to_binary(out);
}

}  // namespace

std::size_t estimated_tx_padding(const std::vector<blobdata>& txs) {
  std::size_t estimate = FIXED_ESTIMATE + varint_size(txs.size());
  for (const blobdata& tx : txs) estimate += varint_size(tx.size()) + tx.size();
  std::size_t padding = TX_PADDING_GRANULE - estimate % TX_PADDING_GRANULE;
  const std::size_t overhead = varint_size(padding) + PADDING_OVERHEAD;
  return padding >= overhead ? padding - overhead : 0;
}

lattis::ludra::message_writer build_tx_message(std::vector<blobdata> txs, bool pad, bool fluff) {
  NOTIFY_NEW_TRANSACTIONS::request_t request{};
  request.dandelionpp_fluff = fluff;
  if (pad) {
    request._.assign(estimated_tx_padding(txs), ' ');
    request.txs = std::move(txs);
    // The estimate ignores the field names and the widths the storage picks;
    // a trial body tells how far it overshot the boundary.
    lattis::byte_stream trial;
    trial.reserve(MESSAGE_RESERVE);
    if (!serialise(request, trial)) throw std::runtime_error("Failed to serialize to lattis binary format");
    const std::size_t remove = trial.size() % TX_PADDING_GRANULE;
    if (request._.size() >= remove)
      request._.resize(request._.size() - remove);
    else
      request._.clear();
  } else {
    request.txs = std::move(txs);
  }
  lattis::ludra::message_writer writer(MESSAGE_RESERVE);
  if (!serialise(request, writer.buffer)) throw std::runtime_error("Failed to serialize to lattis binary format");
  return writer;
}

}  // namespace ludra
}  // namespace nodara
