/*
 * Both digests come from OpenSSL's EVP interface and go straight into the caller's hash: a buffer
 * in one call, a file in chunks of 4096 bytes, so that memory use does not grow with the file.
 */
#include "common/sha256sum.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>

#include "file_io_utils.h"

namespace tools {
namespace {

static_assert(sizeof(crypto::hash::data) == 32, "a SHA-256 digest fills a hash exactly");

struct free_md_context {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

bool sha256sum_buffer(const void* data, std::size_t size, crypto::hash& hash) {
  return EVP_Digest(data, size, hash.data, nullptr, EVP_sha256(), nullptr) == 1;
}

bool sha256sum_file(const std::string& filename, crypto::hash& hash) {
  if (!lattis::file_io::file_exists(filename)) return false;
  // Opened at its end, so that tellg gives the size; seekg goes back before the first read.
  std::ifstream f(filename, std::ios_base::binary | std::ios_base::in | std::ios_base::ate);
  if (!f) return false;
  const std::streamoff end = f.tellg();
  if (end < 0) return false;
  std::uint64_t left = static_cast<std::uint64_t>(end);

  std::unique_ptr<EVP_MD_CTX, free_md_context> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  f.seekg(0, std::ios::beg);
  char chunk[4096];
  // A file of 10000 bytes is read as 4096, 4096 and 1808. If it shrinks meanwhile, a read comes up
  // short and the result is false.
  while (left > 0) {
    const std::size_t want = left < sizeof(chunk) ? static_cast<std::size_t>(left) : sizeof(chunk);
    f.read(chunk, static_cast<std::streamsize>(want));
    if (!f || static_cast<std::size_t>(f.gcount()) != want) return false;
    if (EVP_DigestUpdate(ctx.get(), chunk, want) != 1) return false;
    left -= want;
  }
  f.close();
  if (f.fail()) return false;
  return EVP_DigestFinal_ex(ctx.get(), hash.data, nullptr) == 1;
}

}  // namespace tools
