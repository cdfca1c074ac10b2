// RingCT signatures from peers: the base and prunable parts as the binary reader takes
// them, with rings filled in as the chain would. Whatever the bytes, an accepted
// signature writes back to a form that reads and writes back to itself (not
// always to the bytes read: a varint cut off by the end of the input reads as
// the groups before the cut, and its rewrite is the canonical, never longer,
// form), the signed message either comes out or is
// refused with a runtime_error, and every verifier answers without crashing or reading
// past a list (also with counts that do not fit the type).
//
// Input: n_in, n_out, mixin (each byte taken modulo 5, 5 and 4), a flag byte (bit 0:
// shorten a list after reading), then 64 bytes per ring member (destination key,
// commitment), then the base and prunable parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ringct/rctSigs_message.h"
#include "ringct/rctSigs_verify.h"
#include "ringct/rctTypes_serialization.h"
#include "serialization/binary_archive.h"

namespace {

rct::key take_key(const std::uint8_t*& data) {
  rct::key k;
  std::memcpy(k.bytes, data, 32);
  data += 32;
  return k;
}

// Reads the base and prunable parts; false when either is refused.
bool read_parts(const std::uint8_t* bytes, std::size_t size, std::size_t n_in, std::size_t n_out, std::size_t mixin,
                rct::rctSig& rv, std::int64_t& consumed) {
  binary_archive<false> in(lattis::span<const std::uint8_t>(bytes, size));
  if (!rct::serialize_object(in, static_cast<rct::rctSigBase&>(rv), n_in, n_out) || !in.good()) return false;
  if (rv.type != rct::RctNone && (!rct::serialize_object(in, rv.p, rv.type, n_in, n_out, mixin) || !in.good()))
    return false;
  consumed = in.position();
  return true;
}

std::string write_parts(const rct::rctSig& rv, std::size_t n_in, std::size_t n_out, std::size_t mixin) {
  std::ostringstream stream;
  binary_archive<true> out(stream);
  rct::rctSig copy = rv;
  if (!rct::serialize_object(out, static_cast<rct::rctSigBase&>(copy), n_in, n_out) ||
      !rct::serialize_object(out, copy.p, copy.type, n_in, n_out, mixin))
    std::abort();
  return stream.str();
}

void fill_rings(rct::rctSig& rv, const std::uint8_t* data, std::size_t n_in, std::size_t members) {
  const bool full = rv.type == rct::RctFull;
  rv.mixRing.assign(full ? members : n_in, rct::ctkeyV(full ? n_in : members));
  for (rct::ctkeyV& row : rv.mixRing)
    for (rct::ctkey& member : row) {
      member.dest = take_key(data);
      member.mask = take_key(data);
    }
}

void spoil_a_list(rct::rctSig& rv) {
  if (!rv.mixRing.empty() && !rv.mixRing.back().empty()) rv.mixRing.back().pop_back();
  if (!rv.p.MGs.empty()) rv.p.MGs.pop_back();
  if (!rv.p.CLSAGs.empty()) rv.p.CLSAGs.pop_back();
  if (!rv.outPk.empty()) rv.outPk.pop_back();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t n_in = data[0] % 5, n_out = data[1] % 5, mixin = data[2] % 4;
  const std::uint8_t flags = data[3];
  const std::size_t ring_bytes = n_in * (mixin + 1) * 64;
  if (size < 4 + ring_bytes) return 0;
  const std::uint8_t* parts = data + 4 + ring_bytes;
  rct::rctSig rv;
  std::int64_t consumed = 0;
  if (!read_parts(parts, size - 4 - ring_bytes, n_in, n_out, mixin, rv, consumed)) return 0;
  if (rv.type == rct::RctNone) return 0;

  const std::string written = write_parts(rv, n_in, n_out, mixin);
  if (written.size() > static_cast<std::size_t>(consumed)) std::abort();
  rct::rctSig again;
  std::int64_t consumed_again = 0;
  if (!read_parts(reinterpret_cast<const std::uint8_t*>(written.data()), written.size(), n_in, n_out, mixin, again,
                  consumed_again) ||
      static_cast<std::size_t>(consumed_again) != written.size() || write_parts(again, n_in, n_out, mixin) != written)
    std::abort();

  fill_rings(rv, data + 4, n_in, mixin + 1);
  if (flags & 1) spoil_a_list(rv);
  try {
    rct::get_pre_mlsag_hash(rv);
  } catch (const std::runtime_error&) {
  }

  if (rv.type == rct::RctFull) {
    rct::verRct(rv, true);
    rct::verRct(rv, false);
  } else {
    rct::verRctSemanticsSimple(rv);
    rct::verRctNonSemanticsSimple(rv);
  }
  return 0;
}
