// The answers to handshake and timed-sync requests written straight to their
// binary key-value form. Every incoming handshake is answered with up to 250
// peer-list entries; building them as a document tree first (a map node per
// key, a section per entry and per address) and then walking the tree cost
// about a third of the node's work per handshake. These writers give exactly
// the bytes the document writer gives for the same answer: the same keys in
// the same (name) order, the same value kinds, optional keys left out on the
// same defaults. Their tests compare both writers' bytes over a table of
// answers, so a field added to a key map without its line here shows.
#pragma once

#include "byte_stream.h"
#include "nodara_protocol/defs/core_sync_data.h"
#include "p2p/p2p_protocol_defs.h"

namespace nodetool {

using handshake_answer = COMMAND_HANDSHAKE_T<nodara::CORE_SYNC_DATA>::response;
using timed_sync_answer = COMMAND_TIMED_SYNC_T<nodara::CORE_SYNC_DATA>::response;

// The whole body (document header and root section) appended to `out`;
// true, as the document writer's result (out of memory throws).
bool store_answer_binary(const handshake_answer& answer, lattis::byte_stream& out);
bool store_answer_binary(const timed_sync_answer& answer, lattis::byte_stream& out);

// Any other answer goes through its document.
template <typename Answer>
bool store_answer_binary(const Answer& answer, lattis::byte_stream& out) {
  lattis::serialization::portable_storage document;
  answer.store(document);
  return document.store_to_binary(out);
}

}  // namespace nodetool
