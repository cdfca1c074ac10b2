// The functional tests' wallet: one fixed test account on the regression
// test chain, and signed transfers spending what was mined to it.
//
//   functional_wallet address
//       prints the test account's main address, for a node to mine to;
//   functional_wallet spend COUNT
//       reads the chain from standard input, one line per block from height 1
//       up: the block's blob in hexadecimal, then the blobs of its
//       transactions, separated by blanks. Prints COUNT transfers from the
//       test account to a second fixed account, one line each:
//       "tx <hash> <blob>", both in hexadecimal.
//
// The chain fixture does the book-keeping and the signing: it takes the
// node's blocks as they are, learns every output's global index from them
// and picks ring members among them as the node's own database would index
// them. It knows only the transfers it builds in this run, so each run is
// meant to spend from a chain whose pool holds none of an earlier run's.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "support/chain_fixture.h"

namespace {

// The spend secrets the two accounts are recovered from: any fixed 32 bytes
// give the same account in every run.
constexpr char TEST_ACCOUNT_KEY[] = "0101010101010101010101010101010101010101010101010101010101010101";
constexpr char PAYEE_ACCOUNT_KEY[] = "0202020202020202020202020202020202020202020202020202020202020202";
// What each transfer sends; the fixture's default fee comes on top.
constexpr std::uint64_t TRANSFER_AMOUNT = 1000000000000;

std::shared_ptr<const test_support::test_wallet> fixed_account(const char* key_hex) {
  crypto::secret_key key;
  if (!lattis::hex::decode_to_buffer(&key, sizeof(key), key_hex, 64))
    throw std::logic_error("the fixed account key is not hexadecimal");
  return std::make_shared<test_support::test_wallet>(key);
}

int usage() {
  std::cerr << "usage: functional_wallet address | spend COUNT (the chain's blocks on standard input)\n";
  return 2;
}

std::string decode_blob(const std::string& hex, std::size_t line) {
  std::string blob;
  if (!lattis::hex::decode_to_string(blob, hex))
    throw std::runtime_error("line " + std::to_string(line) + ": not hexadecimal");
  return blob;
}

// Takes the node's blocks, in height order, on top of the fixture's genesis.
void read_chain(std::istream& in, test_support::chain_fixture& chain) {
  std::string text;
  for (std::size_t line = 1; std::getline(in, text); ++line) {
    std::istringstream words(text);
    std::string word;
    if (!(words >> word)) continue;
    nodara::block b;
    const std::string block_blob = decode_blob(word, line);
    if (!nodara::parse_and_validate_block_from_blob(nodara::to_blobdata_ref(block_blob), b))
      throw std::runtime_error("line " + std::to_string(line) + ": not a block");
    if (b.prev_id != chain.top_id())
      throw std::runtime_error("line " + std::to_string(line) + ": the block does not follow height " +
                               std::to_string(chain.height() - 1));
    std::vector<nodara::transaction> txs;
    while (words >> word) {
      txs.emplace_back();
      const std::string tx_blob = decode_blob(word, line);
      if (!nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(tx_blob), txs.back(), true))
        throw std::runtime_error("line " + std::to_string(line) + ": not a transaction");
    }
    if (txs.size() != b.tx_hashes.size())
      throw std::runtime_error("line " + std::to_string(line) + ": the block lists " +
                               std::to_string(b.tx_hashes.size()) + " transactions, " + std::to_string(txs.size()) +
                               " given");
    chain.add_given_block(b, txs);
  }
}

int spend(std::size_t count) {
  test_support::chain_fixture chain(test_support::hard_forks_current(),
                                    {fixed_account(TEST_ACCOUNT_KEY), fixed_account(PAYEE_ACCOUNT_KEY)});
  read_chain(std::cin, chain);
  std::vector<test_support::chain_fixture::transfer_request> requests(count, {0, 1, TRANSFER_AMOUNT});
  for (const nodara::transaction& tx : chain.transfers(requests)) {
    const crypto::hash hash = nodara::get_transaction_hash(tx);
    const nodara::blobdata blob = nodara::tx_to_blob(tx);
    std::cout << "tx " << lattis::hex::encode_string(&hash, sizeof(hash)) << ' '
              << lattis::hex::encode_string(blob.data(), blob.size()) << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "address") {
      std::cout << nodara::get_account_address_as_str(nodara::FAKECHAIN, false,
                                                      fixed_account(TEST_ACCOUNT_KEY)->address())
                << '\n';
      return 0;
    }
    if (args.size() == 2 && args[0] == "spend") {
      char* end = nullptr;
      const unsigned long count = std::strtoul(args[1].c_str(), &end, 10);
      if (args[1].empty() || *end != '\0' || count == 0 || count > 64) return usage();
      return spend(count);
    }
    return usage();
  } catch (const std::exception& e) {
    std::cerr << "functional_wallet: " << e.what() << '\n';
    return 1;
  }
}
