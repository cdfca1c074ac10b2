// The address parser on arbitrary text (the first byte picks the network). An
// accepted text must name valid keys and write back to a text that reads as the
// same address; a base58 text writes back to itself, the encoding having one text
// per payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.h"
#include "nodara_basic/nodara_basic_impl.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto nettype = static_cast<nodara::network_type>(data[0] % 4);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  nodara::address_parse_info info;
  if (!nodara::get_account_address_from_str(info, nettype, text)) return 0;
  check(nodara::check_address_keys(info.address));
  check(!(info.is_subaddress && info.has_payment_id));

  const std::string written =
      info.has_payment_id ? nodara::get_account_integrated_address_as_str(nettype, info.address, info.payment_id)
                          : nodara::get_account_address_as_str(nettype, info.is_subaddress, info.address);
  if (text.size() != 132) check(written == text);  // 132 characters: the old hexadecimal form

  nodara::address_parse_info back;
  check(nodara::get_account_address_from_str(back, nettype, written));
  check(back.address == info.address && back.is_subaddress == info.is_subaddress &&
        back.has_payment_id == info.has_payment_id);
  if (info.has_payment_id) check(back.payment_id == info.payment_id);
  return 0;
}
