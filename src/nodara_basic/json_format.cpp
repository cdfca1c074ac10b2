#include "nodara_basic/json_format.h"

#include <sstream>

#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"

namespace nodara {

namespace {

// Transactions and blocks do not open their own object: the entry point
// writes it around them, so the first key stands on the second line.
template <typename T>
bool write_in_object(const T& value, json_archive<true>& ar) {
  ar.begin_object();
  if (!write_json(value, ar)) return false;
  ar.end_object();
  return ar.good();
}

std::string finish(bool written, const std::ostringstream& stream) {
  if (written && stream.good()) return stream.str();
  MCERROR_LIMITED("net.http.state", "obj_to_json_str failed: serialization::serialize returned false");
  return {};
}

}  // namespace

bool serialize_v1_signatures(json_archive<true>& ar, const transaction& tx) {
  const std::size_t n_in = tx.vin.size();
  ar.tag("signatures");
  ar.begin_array();
  const bool written = detail::check_v1_signature_lists(tx, [&ar, n_in](std::size_t i, const auto& list) {
    if (i != 0) ar.delimit_array();
    if (!list.empty() || n_in > 1) ar.serialize_blob(list.data(), list.size() * sizeof(crypto::signature));
    return ar.good();
  });
  if (!written) {
    ar.set_fail();
    return false;
  }
  ar.end_array();
  return ar.good();
}

std::string obj_to_json_str(const transaction& tx) {
  std::ostringstream stream;
  json_archive<true> ar(stream, true);
  return finish(write_in_object(tx, ar), stream);
}

std::string obj_to_json_str(const pruned_transaction& tx) {
  std::ostringstream stream;
  json_archive<true> ar(stream, true);
  return finish(write_json(tx, ar), stream);
}

std::string obj_to_json_str(const block& b) {
  std::ostringstream stream;
  json_archive<true> ar(stream, true);
  return finish(write_in_object(b, ar), stream);
}

}  // namespace nodara
