// Blobs a peer sent, as log lines show them: the peer decides their size, so
// a line carries only their first bytes in hexadecimal and their length.
#pragma once

#include <cstddef>
#include <string>

namespace nodara {

// Bytes of a peer's blob a log line shows.
constexpr std::size_t LOGGED_BLOB_BYTES = 64;

// Lowercase hexadecimal of the first LOGGED_BLOB_BYTES bytes, "..." when more
// follow, then " (N bytes)".
std::string peer_blob_text(const std::string& blob);

}  // namespace nodara
