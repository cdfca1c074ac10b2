/*
 * Checks SHA-256 digests of memory buffers and of files, against Python for seeded random bytes
 * and against fixed digests for known input. The same bytes go through both functions, so a
 * mismatch in the file digest alone points at the file reading rather than the hash.
 */
#include "support/hex_text.h"
#include "common/sha256sum.h"

#include <gtest/gtest.h>

#include "hex.h"
#include "support/scratch_files.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

using test_support::temp_dir;

namespace {


}  // namespace

// Sizes around the 4096-byte read chunk of the file digest and the 64-byte
// block of the hash, each compared with python's hashlib.
TEST(Sha256, BuffersAndFilesMatchPython) {
  temp_dir dir;
  std::mt19937_64 rng = test_support::seeded_rng("Sha256.BuffersAndFilesMatchPython");
  // 55 bytes are the most that share one block with the padding byte and the 8-byte length (55 + 1
  // + 8 = 64); 56 needs a second block. 8192 ends exactly on a chunk, and 100003 leaves 1699 bytes
  // after 24 chunks.
  const std::size_t sizes[] = {0, 1, 55, 56, 64, 4095, 4096, 4097, 8192, 100003};
  std::vector<std::string> inputs;
  test_support::python_args paths;
  for (std::size_t size : sizes) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    const std::string path = dir / ("f" + std::to_string(size));
    test_support::write_file(path, bytes);
    inputs.push_back(std::move(bytes));
    paths.push_back(path);
  }
  const std::vector<std::string> expected = test_support::run_python_script("sha256_files.py", paths);
  // Keeps expected[i] below in range; the script must give one digest per path, in the order
  // passed.
  ASSERT_EQ(expected.size(), inputs.size());

  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& bytes = inputs[i];
    const std::string path = dir / ("f" + std::to_string(sizes[i]));

    crypto::hash from_buffer, from_file;
    ASSERT_TRUE(tools::sha256sum_buffer(bytes.data(), bytes.size(), from_buffer));
    ASSERT_TRUE(tools::sha256sum_file(path, from_file));
    EXPECT_EQ(test_support::hex(from_buffer), expected[i]) << sizes[i];
    EXPECT_EQ(test_support::hex(from_file), expected[i]) << sizes[i];
  }
}

TEST(Sha256, KnownVectors) {
  crypto::hash h;
  ASSERT_TRUE(tools::sha256sum_buffer("abc", 3, h));
  EXPECT_EQ(test_support::hex(h), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Empty input may come with a null pointer and still has a digest.
  ASSERT_TRUE(tools::sha256sum_buffer(nullptr, 0, h));
  EXPECT_EQ(test_support::hex(h), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, FileFailures) {
  temp_dir dir;
  crypto::hash h;
  EXPECT_FALSE(tools::sha256sum_file(dir / "missing", h));
  EXPECT_FALSE(tools::sha256sum_file(dir.path(), h));  // a directory cannot be read
}
