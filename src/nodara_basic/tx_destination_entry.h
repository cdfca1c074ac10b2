// One destination of a transaction being built, as far as the key device reads it:
// the address paid and whether that address is a subaddress (whose outputs take
// their transaction key from the spend key instead of the base point).
#pragma once

#include <cstdint>

#include "nodara_basic/account.h"

namespace nodara {

struct tx_destination_entry {
  std::uint64_t amount = 0;  // in picokav
  account_public_address addr;
  bool is_subaddress = false;
};

}  // namespace nodara
