// The constants that keep the networks apart, one record per network type. This
// is the only place they are written down; everything that needs a network's
// address prefixes reads them from here.
//
// Address prefixes are the varint tag in front of an address text's payload
// (see common/base58.h). Each fits one varint byte, so standard and subaddress
// texts are always 95 characters and integrated texts 106, and a text's first
// character tells the networks apart:
//
//   network    standard         integrated    subaddress
//   mainnet    18 -> '4'        19 -> '4'     42 -> '8'
//   testnet    53 -> '9' or 'A' 54 -> 'A'     63 -> 'B'
//   stagenet   24 -> '5'        25 -> '5'     36 -> '7'
//
// The fake chain used by tests and private networks shares the main network's
// record. Every node and wallet of a network must use the same values: changing
// one makes every address text of that network unreadable.
//
// Each record also names the network's default ports, the identifier that
// every handshake between two nodes carries (a node of another network is
// turned away on it), and the genesis transaction and nonce (the identifiers
// and genesis values live in chain_constants.h).
#pragma once

#include <cstdint>

#include <boost/uuid/uuid.hpp>

#include "common/network_type.h"

namespace nodara {

struct config_t {
  std::uint64_t address_prefix;             // standard addresses
  std::uint64_t integrated_address_prefix;  // standard address + 8-byte payment id
  std::uint64_t subaddress_prefix;
  std::uint16_t p2p_default_port;
  std::uint16_t rpc_default_port;
  std::uint16_t zmq_rpc_default_port;
  boost::uuids::uuid network_id;
  const char* genesis_tx;  // hexadecimal text of the genesis miner transaction
  std::uint32_t genesis_nonce;
};

// The record of the network type, valid for the life of the process. Any type
// other than MAINNET, TESTNET, STAGENET and FAKECHAIN throws std::runtime_error
// with "Invalid network type".
const config_t& get_config(network_type nettype);

}  // namespace nodara
