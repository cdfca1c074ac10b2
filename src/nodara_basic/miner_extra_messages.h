// The extra-messages file of the built-in miner: one message per line, each in
// Base64, placed in turn into the miner transactions of the blocks it finds.
// A run of line feeds separates two entries (so blank lines vanish, but a file
// that starts or ends with line feeds has one empty entry there). Entry i is
// the message for index i; an empty entry, or one that decodes to the single
// byte "0", means no message at that index.
#pragma once

#include <string>
#include <vector>

#include "nodara_basic/blobdatatype.h"

namespace nodara {

// Standard Base64 (letters, digits, "+", "/"), read up to the first "=" or
// the first byte outside the alphabet; a last group of two or three characters
// gives one or two bytes, a single leftover character none.
blobdata decode_extra_message(const std::string& text);

// One entry per separated line, white space stripped and decoded; entries that
// carry no message are empty.
std::vector<blobdata> parse_extra_messages(const std::string& text);

}  // namespace nodara
