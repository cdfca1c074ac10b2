// Small text rules shared by the address parsers.
#pragma once

#include <cstdint>
#include <string>

#include <system_error>

#include <boost/utility/string_ref.hpp>

#include "storages/portable_storage.h"

namespace net {

// A port written as one or more decimal digits (no sign, no blank; leading
// zeros allowed) of at most 65535.
bool parse_port(boost::string_ref text, std::uint16_t& port) noexcept;

// ASCII letters folded to lower case; every other byte unchanged.
std::string fold_ascii_lower(boost::string_ref text);

// Whether every character is one of the lower-case base32 characters a-z and
// 2-7 that anonymity-network names are spelled in (after folding).
bool is_base32_name(boost::string_ref text) noexcept;

}  // namespace net

namespace net {

// Reads the "host" and "port" entries of a stored Tor or I2P address, the host
// folded to lower case. False when the host is missing, longer than
// `max_size`, or neither `placeholder` nor accepted by `check`. An entry of the
// wrong kind throws the document's conversion error.
bool load_anonymity_host(lattis::serialization::portable_storage& storage, lattis::serialization::hsection section,
                         std::size_t max_size, const char* placeholder,
                         std::error_code (*check)(boost::string_ref) noexcept, std::string& host, std::uint16_t& port);

}  // namespace net
