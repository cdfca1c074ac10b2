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
// Each record also names the network's genesis transaction and nonce (their
// values live in chain_constants.h). The peer-to-peer side adds its ports and
// network identifier here when it is built.
#pragma once

#include <cstdint>

#include "common/network_type.h"

namespace nodara {

struct config_t {
  std::uint64_t address_prefix;             // standard addresses
  std::uint64_t integrated_address_prefix;  // standard address + 8-byte payment id
  std::uint64_t subaddress_prefix;
  const char* genesis_tx;  // hexadecimal text of the genesis miner transaction
  std::uint32_t genesis_nonce;
};

// The record of the network type, valid for the life of the process. Any type
// other than MAINNET, TESTNET, STAGENET and FAKECHAIN throws std::runtime_error
// with "Invalid network type".
const config_t& get_config(network_type nettype);

}  // namespace nodara
