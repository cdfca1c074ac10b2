// The transaction parse entry points with expansion on arbitrary bytes: none
// may throw or crash. A blob the full parse accepts must also pass the base
// and prefix parses, write back out and parse again to the same bytes, and
// its expansion must have filled every output key into the commitments and
// one V entry per output into the range proof of a Bulletproof type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "check.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"

namespace {
using fuzz_support::check;

void check_expanded(const nodara::transaction& tx) {
  if (tx.version < 2 || tx.rct_signatures.type == rct::RctNone) return;
  if (tx.vin.size() == 1 && std::holds_alternative<nodara::txin_gen>(tx.vin[0])) return;
  const rct::rctSig& rv = tx.rct_signatures;
  check(rv.outPk.size() == tx.vout.size());
  for (std::size_t i = 0; i < tx.vout.size(); ++i) {
    crypto::public_key key;
    check(nodara::get_output_public_key(tx.vout[i], key));
    check(rv.outPk[i].dest == rct::pk2rct(key));
  }
  if (rv.type == rct::RctBulletproofPlus) check(rv.p.bulletproofs_plus.at(0).V.size() == tx.vout.size());
  if (rv.type == rct::RctBulletproof || rv.type == rct::RctBulletproofCompact || rv.type == rct::RctClsag)
    check(rv.p.bulletproofs.at(0).V.size() == tx.vout.size());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nodara::blobdata_ref blob(data, size);
  int v1 = -1;  // the version test: throws only on a bad leading varint
  try {
    v1 = nodara::is_v1_tx(blob) ? 1 : 0;
  } catch (const std::runtime_error&) {
  }

  nodara::transaction base;
  const bool base_ok = nodara::parse_and_validate_tx_base_from_blob(blob, base, true, false);
  nodara::transaction_prefix prefix;
  const bool prefix_ok = nodara::parse_and_validate_tx_prefix_from_blob(blob, prefix, true);

  nodara::transaction tx;
  crypto::hash h, prefix_hash;
  if (!nodara::parse_and_validate_tx_from_blob(blob, tx, h, prefix_hash, true)) return 0;
  check(base_ok && prefix_ok);
  check(tx.blob_size == size);
  check(v1 == (tx.version <= 1 ? 1 : 0));
  check(prefix_hash == nodara::get_transaction_prefix_hash(prefix));
  check_expanded(tx);

  const nodara::blobdata first = nodara::tx_to_blob(tx);
  nodara::transaction again;
  crypto::hash h_again;
  check(nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(first), again, h_again, false));
  check(nodara::tx_to_blob(again) == first);
  check(h_again == h);
  return 0;
}
