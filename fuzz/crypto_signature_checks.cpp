// Signature, transaction-proof and ring-signature checks over untrusted bytes: a
// transaction or an RPC request hands the checker keys, images and signatures that
// nobody has validated. Every input must end in true or false, never in a crash.
//
// Input layout: one selector byte, then the fields of the chosen check in order
// (missing bytes read as zero):
//   0: message(32) key(32) signature(64)                       check_signature
//   1: version(1) flags(1) message(32) R A B D(32 each) sig(64)  check_tx_proof
//   2: count(1, ring of count % 17 members) message(32) image(32) keys(32 each)
//      signatures(64 each)                                     check_ring_signature
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "crypto/crypto.h"

namespace {

// Reads fields off the input, zero-filled past its end.
struct field_reader {
  const uint8_t* data;
  std::size_t size;
  void read(void* out, std::size_t n) {
    const std::size_t take = n < size ? n : size;
    std::memcpy(out, data, take);
    std::memset(static_cast<uint8_t*>(out) + take, 0, n - take);
    data += take;
    size -= take;
  }
  template <typename T>
  T next() {
    T value;
    read(&value, sizeof value);
    return value;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  field_reader in{data + 1, size - 1};
  switch (data[0] % 3) {
    case 0: {
      const auto h = in.next<crypto::hash>();
      const auto key = in.next<crypto::public_key>();
      const auto sig = in.next<crypto::signature>();
      crypto::check_signature(h, key, sig);
      break;
    }
    case 1: {
      const int version = in.next<uint8_t>() % 4;
      const bool with_b = in.next<uint8_t>() & 1;
      const auto h = in.next<crypto::hash>();
      const auto R = in.next<crypto::public_key>();
      const auto A = in.next<crypto::public_key>();
      const auto B = in.next<crypto::public_key>();
      const auto D = in.next<crypto::public_key>();
      const auto sig = in.next<crypto::signature>();
      crypto::check_tx_proof(h, R, A, with_b ? std::optional<crypto::public_key>(B) : std::nullopt, D, sig, version);
      break;
    }
    default: {
      const std::size_t n = in.next<uint8_t>() % 17;
      const auto h = in.next<crypto::hash>();
      const auto image = in.next<crypto::key_image>();
      std::vector<crypto::public_key> keys(n);
      std::vector<const crypto::public_key*> pointers(n);
      for (std::size_t i = 0; i < n; ++i) {
        keys[i] = in.next<crypto::public_key>();
        pointers[i] = &keys[i];
      }
      std::vector<crypto::signature> sigs(n);
      for (auto& sig : sigs) sig = in.next<crypto::signature>();
      crypto::check_ring_signature(h, image, pointers.data(), n, sigs.data());
      break;
    }
  }
  return 0;
}
