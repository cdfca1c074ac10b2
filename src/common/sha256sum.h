// SHA-256 digests (FIPS 180-4) of buffers and files.
#pragma once

#include <cstddef>
#include <string>

#include "crypto/hash.h"

namespace tools {

// True when the digest of the bytes was written to hash.
bool sha256sum_buffer(const void* data, std::size_t size, crypto::hash& hash);

// The digest of the file's bytes as of its opening (bytes appended meanwhile are
// not included). False for a missing file and for every read or digest failure.
bool sha256sum_file(const std::string& filename, crypto::hash& hash);

}  // namespace tools
