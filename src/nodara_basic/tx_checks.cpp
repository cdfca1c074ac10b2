/*
 * Checks the inputs, outputs and amounts of transactions, and holds small conversions for block
 * heights, outputs, ring offsets and secret keys. The checks walk the input or output list and
 * stop at the first entry that fails; an empty list passes. They look at one property each and do
 * not call one another, apart from check_amounts_overflow, so a caller has to combine the ones it
 * needs. The offset functions and the key functions come in pairs that undo each other.
 */
#include "nodara_basic/tx_checks.h"

#include <algorithm>
#include <limits>
#include <typeinfo>

#include "crypto/crypto_ops.h"
#include "crypto/slow_hash.h"
#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

namespace {

// Visits the alternative held at run time, so the name is that of the actual type. The text of
// typeid names depends on the compiler, so it is suited to messages and not to comparisons.
template <typename Variant>
const char* kind_name(const Variant& v) {
  return std::visit([](const auto& typed) { return typeid(typed).name(); }, v);
}

// Adds `amount` to `sum` unless the sum would pass 2^64 - 1.
bool add_without_overflow(std::uint64_t& sum, std::uint64_t amount) {
  // Compares with the room that is left: at a sum of 2^64 - 10, an amount of 9 still fits and 10
  // is refused, with the sum unchanged.
  if (amount > std::numeric_limits<std::uint64_t>::max() - sum) return false;
  sum += amount;
  return true;
}

// The passphrase's slow hash, held like a secret key.
crypto::secret_key passphrase_scalar(const lattis::wipeable_string& passphrase) {
  crypto::secret_key h;
  slow_hash(passphrase.data(), passphrase.size(), reinterpret_cast<char*>(h.data), 0, 0, 0);
  return h;
}

}  // namespace

std::string wrong_input_kind_message(const txin_variant& in) {
  return std::string("wrong variant type: ") + kind_name(in) + ", expected " + typeid(txin_to_key).name();
}

bool get_inputs_money_amount(const transaction& tx, std::uint64_t& money) {
  // Reset first, so the caller's old value does not count. After a false return it holds the sum
  // of the inputs before the unsupported one.
  money = 0;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = std::get_if<txin_to_key>(&in);
    if (!key_in) {
      MERROR(wrong_input_kind_message(in));
      return false;
    }
    money += key_in->amount;
  }
  return true;
}

// The sum is taken modulo 2^64, so it is the true total only for a transaction that passes
// check_outs_overflow.
std::uint64_t get_outs_money_amount(const transaction& tx) {
  std::uint64_t sum = 0;
  for (const tx_out& out : tx.vout) sum += out.amount;
  return sum;
}

// Only txin_to_key passes, so a miner transaction with its txin_gen input is refused here.
bool check_inputs_types_supported(const transaction& tx) {
  for (const txin_variant& in : tx.vin) {
    if (!std::holds_alternative<txin_to_key>(in)) {
      MERROR(wrong_input_kind_message(in) << ", in transaction id=" << tx_hash_text(tx));
      return false;
    }
  }
  return true;
}

bool check_inputs_overflow(const transaction& tx) {
  std::uint64_t sum = 0;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = std::get_if<txin_to_key>(&in);
    if (!key_in) {
      MERROR(wrong_input_kind_message(in));
      return false;
    }
    if (!add_without_overflow(sum, key_in->amount)) return false;
  }
  return true;
}

bool check_outs_overflow(const transaction& tx) {
  std::uint64_t sum = 0;
  for (const tx_out& out : tx.vout)
    if (!add_without_overflow(sum, out.amount)) return false;
  return true;
}

// The outputs are not examined once the inputs have failed.
bool check_amounts_overflow(const transaction& tx) { return check_inputs_overflow(tx) && check_outs_overflow(tx); }

bool check_outs_valid(const transaction& tx) {
  for (const tx_out& out : tx.vout) {
    crypto::public_key key;
    if (!get_output_public_key(out, key)) {
      MERROR("Failed to get output public key (output type: " << kind_name(out.target)
                                                              << "), in transaction id=" << tx_hash_text(tx));
      return false;
    }
    // Only version 1 is bound by this rule; a zero amount in a later version goes on to the key
    // test.
    if (tx.version == 1 && out.amount == 0) {
      MWARNING("zero amount output in transaction id=" << tx_hash_text(tx));
      return false;
    }
    // The key's bytes must decode to a point on the curve. This refusal is the one in this
    // function that logs nothing.
    if (!crypto::check_key(key)) return false;
  }
  return true;
}

// Up to version 14 only plain keys pass, from 16 on only tagged ones. Version 15 takes either,
// provided all outputs of the transaction agree: two tagged outputs pass, while a plain one
// followed by a tagged one fails at the second.
bool check_output_types(const transaction& tx, std::uint8_t hf_version) {
  for (const tx_out& out : tx.vout) {
    const bool plain = std::holds_alternative<txout_to_key>(out.target);
    const bool tagged = std::holds_alternative<txout_to_tagged_key>(out.target);
    if (hf_version >= 16) {
      if (!tagged) {
        MERROR("wrong variant type: " << kind_name(out.target) << ", expected txout_to_tagged_key in transaction id="
                                      << tx_hash_text(tx));
        return false;
      }
    } else if (hf_version == 15) {
      if (!plain && !tagged) {
        MERROR("wrong variant type: " << kind_name(out.target)
                                      << ", expected txout_to_key or txout_to_tagged_key in transaction id="
                                      << tx_hash_text(tx));
        return false;
      }
      // front() is valid because the loop body runs only when there is an output. The first output
      // is compared with itself and passes.
      const txout_target_variant& first = tx.vout.front().target;
      if (out.target.index() != first.index()) {
        MERROR("non-matching variant types: " << kind_name(out.target) << " and " << kind_name(first) << ", "
                                              << "expected matching variant types in transaction id="
                                              << tx_hash_text(tx));
        return false;
      }
    } else if (!plain) {
      MERROR("wrong variant type: " << kind_name(out.target) << ", expected txout_to_key in transaction id="
                                    << tx_hash_text(tx));
      return false;
    }
  }
  return true;
}

// The height comes from the single generating input. A 0 is returned both for height 0 and for a
// malformed miner transaction, and only the latter logs an error.
std::uint64_t get_block_height(const block& b) {
  if (b.miner_tx.vin.size() != 1) {
    MERROR("wrong miner tx in block: " << get_block_hash(b) << ", b.miner_tx.vin.size() != 1");
    return 0;
  }
  const txin_gen* gen = std::get_if<txin_gen>(&b.miner_tx.vin[0]);
  if (!gen) {
    MERROR("wrong variant type: " << kind_name(b.miner_tx.vin[0]) << ", expected " << typeid(txin_gen).name());
    return 0;
  }
  return gen->height;
}

std::optional<crypto::view_tag> get_output_view_tag(const tx_out& out) {
  if (const txout_to_tagged_key* tagged = std::get_if<txout_to_tagged_key>(&out.target)) return tagged->view_tag;
  return std::nullopt;
}

// Without view tags the view_tag argument is ignored. The target is replaced as a whole, so
// nothing of an earlier kind remains in it.
void set_tx_out(std::uint64_t amount, const crypto::public_key& output_public_key, bool use_view_tags,
                const crypto::view_tag& view_tag, tx_out& out) {
  out.amount = amount;
  if (use_view_tags)
    out.target = txout_to_tagged_key{output_public_key, view_tag};
  else
    out.target = txout_to_key{output_public_key};
}

std::string short_hash_str(const crypto::hash& h) {
  const std::string full = lattis::string_tools::pod_to_hex(h);
  // The 64 hex digits shrink to 20 characters: the first 8, four dots and the last 8.
  return full.substr(0, 8) + "...." + full.substr(full.size() - 8);
}

std::vector<std::uint64_t> absolute_offsets_to_relative(const std::vector<std::uint64_t>& offsets) {
  std::vector<std::uint64_t> res = offsets;
  // Zero or one offset needs no change, and leaving here also keeps size() - 1 below from wrapping
  // on an empty list.
  if (res.size() < 2) return res;
  std::sort(res.begin(), res.end());
  // Runs from the back so that res[i - 1] is still absolute when it is subtracted. {10, 3, 7} is
  // sorted to {3, 7, 10} and becomes {3, 4, 3}.
  for (std::size_t i = res.size() - 1; i != 0; --i) res[i] -= res[i - 1];
  return res;
}

std::vector<std::uint64_t> relative_offsets_to_absolute(const std::vector<std::uint64_t>& offsets) {
  std::vector<std::uint64_t> res = offsets;
  // Runs forward because each step needs its predecessor already made absolute: {3, 4, 3} becomes
  // {3, 7, 10}. The result is in sorted order, not in the order given to
  // absolute_offsets_to_relative.
  for (std::size_t i = 1; i < res.size(); ++i) res[i] += res[i - 1];
  return res;
}

// Adds the passphrase's scalar to the key modulo the group order. The key is taken by value, so
// the caller's copy keeps its contents.
crypto::secret_key encrypt_secret_key(crypto::secret_key key, const lattis::wipeable_string& passphrase) {
  const crypto::secret_key h = passphrase_scalar(passphrase);
  sc_add(key.data, key.data,
         h.data);
  return key;
}

// The same passphrase yields the same scalar, so subtracting it gives (key + h) - h = key modulo
// the group order. Another passphrase produces a different scalar, not an error.
crypto::secret_key decrypt_secret_key(crypto::secret_key key, const lattis::wipeable_string& passphrase) {
  const crypto::secret_key h = passphrase_scalar(passphrase);
  sc_sub(key.data, key.data,
         h.data);
  return key;
}

}  // namespace nodara
