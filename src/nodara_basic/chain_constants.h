// Chain constants that are this chain's own choice (the rest of the format's
// numbers are fixed by the format itself and stand beside the code using them).
#pragma once

#include <cstdint>

namespace nodara {
namespace chain_constants {

// The main network's block at height 202612 is known under a block id that its
// hashing blob does not give. A block whose full blob hashes to the first value
// gets the second as its id; any other block claiming that id is refused.
// Both as 64 lowercase hexadecimal characters.
constexpr std::uint64_t HISTORIC_BLOCK_HEIGHT = 202612;
constexpr const char HISTORIC_BLOCK_BLOB_HASH[] = "30116de1f57c18f8af9bb17bc47246363c1e98929d333d41e30fa9fc129b24a9";
constexpr const char HISTORIC_BLOCK_ID[] = "3c6796b1293846d5fa96df245ab1559735aba842f1a66323cdf8a046a7b8d66e";

// Each network's genesis block holds one miner transaction, written here in
// its serialized form as hexadecimal text, and a nonce. The main and test
// networks share one transaction; the fake chain of tests uses the main
// network's values. scripts/make_chain_constants.cpp rebuilds every value
// below from published labels (its header tells how) and a unit test checks
// that they agree.
constexpr const char MAINNET_TESTNET_GENESIS_TX[] = "013c01ff0001ffffffffffff03024ba6540301eb5176fe01a4fca9348ae66bac95828542451d8fcde617c59ccc422101a54406becfb74f485dd3ddaa9c942d1a8406bfeb4647a380ad96ab827e51fd8c";
constexpr const char STAGENET_GENESIS_TX[] = "013c01ff0001ffffffffffff03025f87ccf91fe0be612967478b1999f32667912faea70fe8acaa05d223199723cb21012b5df19f454a598318f5fd7b915b49d27c89509a69f0db35e804a9d09cdcd601";
constexpr std::uint32_t MAINNET_GENESIS_NONCE = 10000;
constexpr std::uint32_t TESTNET_GENESIS_NONCE = 10001;
constexpr std::uint32_t STAGENET_GENESIS_NONCE = 10002;

// Each network's identifier, carried in every handshake between two nodes: a
// node whose identifier differs belongs to another network and is turned away.
// Made by scripts/make_chain_constants.cpp from published labels.
constexpr std::uint8_t MAINNET_NETWORK_ID[16] = {0x9a, 0xff, 0x04, 0xa9, 0x0c, 0xf9, 0x23, 0xfa,
                                                 0xe4, 0x96, 0x11, 0xfe, 0x81, 0x1e, 0xcc, 0x11};
constexpr std::uint8_t TESTNET_NETWORK_ID[16] = {0xe6, 0xf5, 0xda, 0x8f, 0x7a, 0x3c, 0xd0, 0xeb,
                                                 0x83, 0x98, 0xd0, 0x06, 0xc6, 0xe3, 0x4a, 0x81};
constexpr std::uint8_t STAGENET_NETWORK_ID[16] = {0x1e, 0x68, 0x5e, 0x71, 0x20, 0x04, 0xfa, 0xfa,
                                                  0xe4, 0x9a, 0x7d, 0xcf, 0x21, 0x38, 0xdb, 0x35};

// At this height every block's proof-of-work hash is the value below instead
// of a computed one, on every network. Height 0 has difficulty 1 everywhere,
// so the value can neither stop a chain nor spare any work; it is the slow
// hash of the main network's genesis block.
constexpr std::uint64_t SPECIAL_POW_HEIGHT = 0;
constexpr const char SPECIAL_POW_HASH[] = "74ed0cdd63359a6275e6103c83164a32dd25e8fafa4ca564f0945da6e441aeee";

// When the networks started, in seconds since the epoch: the age a chain
// reports at start-up while its top block is the genesis block (whose
// timestamp is 0).
constexpr std::uint64_t NETWORK_LAUNCH_TIME = 1767225600;

// Stores written by early releases of a network may lack spent keys, which
// the store adds when it opens: lists of key images, each applied above its
// height, only on a store whose genesis block has the hash below. This chain
// never ran such releases: no hash (nothing matches) and empty lists. The
// mechanism stays so that a repair can ship as data alone.
constexpr const char SPENT_KEY_FIXUP_GENESIS_HASH[] = "";
constexpr std::uint64_t SPENT_KEY_FIXUP_FIRST_HEIGHT = 202612;
constexpr std::uint64_t SPENT_KEY_FIXUP_SECOND_HEIGHT = 685498;

}  // namespace chain_constants
}  // namespace nodara
