/*
 * Cuts a blob to its logged length before encoding, so the text's size stays bounded however large
 * the blob.
 */
#include "nodara_protocol/peer_log_text.h"

#include <algorithm>

#include "hex.h"

namespace nodara {

std::string peer_blob_text(const std::string& blob) {
  const std::size_t shown = std::min(blob.size(), LOGGED_BLOB_BYTES);
  std::string text = lattis::hex::encode_string(blob.data(), shown);
  // A 64-byte blob gets no dots; 65 bytes give 128 digits, then "... (65 bytes)".
  if (shown < blob.size()) text += "...";
  text += " (" + std::to_string(blob.size()) + " bytes)";
  return text;
}

}  // namespace nodara
