// The reader of a transaction's extra fields on arbitrary bytes. The fields of
// an accepted extra must write back to bytes that read again to the same
// fields and write back to themselves (not always to the input: a varint cut
// off by the end of extra reads as the groups before the cut); the sort (strict and keeping unreadable bytes) and the
// removal of each field type must give extras that read back completely where
// the input did.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "check.h"
#include "nodara_basic/tx_extra.h"
#include "nodara_basic/tx_extra_utils.h"

namespace {
using fuzz_support::check;

std::vector<std::uint8_t> written_extra(const std::vector<nodara::tx_extra_field>& fields) {
  std::ostringstream stream;
  binary_archive<true> ar(stream);
  for (const nodara::tx_extra_field& field : fields) check(nodara::write_tx_extra_field(ar, field));
  const std::string text = stream.str();
  return std::vector<std::uint8_t>(text.begin(), text.end());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> extra(data, data + size);
  std::vector<nodara::tx_extra_field> fields;
  const bool complete = nodara::parse_tx_extra(extra, fields);
  nodara::get_tx_pub_key_from_extra(extra, 1);
  nodara::get_additional_tx_pub_keys_from_extra(extra);

  std::vector<std::uint8_t> partial;
  check(nodara::sort_tx_extra(extra, partial, true));
  check(partial.size() >= written_extra(fields).size());
  if (!complete) return 0;

  const std::vector<std::uint8_t> canonical = written_extra(fields);
  check(canonical.size() <= extra.size());
  std::vector<nodara::tx_extra_field> again;
  check(nodara::parse_tx_extra(canonical, again) && again == fields && written_extra(again) == canonical);

  std::vector<std::uint8_t> sorted;
  check(nodara::sort_tx_extra(extra, sorted, false) && sorted == partial && sorted.size() == canonical.size());
  check(nodara::parse_tx_extra(sorted, again) && again.size() == fields.size());

  const std::type_info* types[] = {&typeid(nodara::tx_extra_padding),
                                   &typeid(nodara::tx_extra_pub_key),
                                   &typeid(nodara::tx_extra_nonce),
                                   &typeid(nodara::tx_extra_merge_mining_tag),
                                   &typeid(nodara::tx_extra_additional_pub_keys),
                                   &typeid(nodara::tx_extra_mysterious_minergate)};
  std::vector<std::uint8_t> removed = extra;
  check(nodara::remove_field_from_tx_extra(removed, *types[size % 6]));
  check(nodara::parse_tx_extra(removed, again) && again.size() <= fields.size());
  return 0;
}
