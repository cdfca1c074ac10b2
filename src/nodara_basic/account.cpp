// In-memory encryption of an account's secret keys.
//
// The caller's ChaCha key k is never used as it is: it is stretched once more, with
// a tail byte of its own, into the key of a ChaCha20 stream under the account's
// 8-byte IV. XOR with that stream both encrypts and decrypts, and every secret key
// owns a fixed 32-byte window of it (spend key, view key, then each multisig key), so
// the view key alone can be switched with the bytes that cover it in the whole
// stream. Everything that could reveal a secret on the way (the stretched key, its
// input, the stream) lives in locked pages and is wiped before those are unlocked.
#include "nodara_basic/account.h"

#include <cstring>

#include "crypto/chacha.h"
#include "crypto/random.h"
#include "memwipe.h"
#include "mlocker.h"

namespace nodara {

namespace {

// Appended to the caller's key before stretching ('k'), so that the stream key
// differs from any key derived from the same bytes for another purpose.
constexpr unsigned char KEY_STREAM_TAIL = 0x6B;
// Bytes of the stream that each secret key takes.
constexpr std::size_t KEY_BYTES = 32;
// The spend key's window, then the view key's.
constexpr std::size_t SPEND_KEY_OFFSET = 0;
constexpr std::size_t VIEW_KEY_OFFSET = 32;
constexpr std::size_t MULTISIG_KEYS_OFFSET = 64;

struct stream_key_input_bytes {
  unsigned char data[CHACHA_KEY_SIZE + 1];
};
using stream_key_input = lattis::mlocked<lattis::scrubbed<stream_key_input_bytes>>;

// Writes the first `bytes` bytes of the key stream of (key, iv) to `out`.
void write_key_stream(const crypto::chacha_key& key, const std::uint8_t (&iv)[8], char* out, std::size_t bytes) {
  crypto::chacha_key stream_key;
  {
    stream_key_input input;
    std::memcpy(input.data, key.data, CHACHA_KEY_SIZE);
    input.data[CHACHA_KEY_SIZE] = KEY_STREAM_TAIL;
    crypto::generate_chacha_key(input.data, sizeof input.data, stream_key, 1);
  }
  std::memset(out, 0, bytes);
  chacha20(out, bytes, stream_key.data, iv, out);
}

// A key stream held in locked pages for its whole life; wiped, then unlocked.
class locked_key_stream {
 public:
  locked_key_stream(const crypto::chacha_key& key, const std::uint8_t (&iv)[8], std::size_t bytes)
      : m_bytes(filled_with_zeros(bytes)), m_lock(m_bytes.data(), bytes) {
    write_key_stream(key, iv, m_bytes.data(), bytes);
  }
  locked_key_stream(const locked_key_stream&) = delete;
  locked_key_stream& operator=(const locked_key_stream&) = delete;
  // Runs before the members go: the lock is dropped only after the wipe.
  ~locked_key_stream() { m_bytes.wipe(); }

  // XORs the window [offset, offset + 32) into the key.
  void apply(crypto::secret_key& secret, std::size_t offset) const {
    const char* window = m_bytes.data() + offset;
    for (std::size_t i = 0; i < KEY_BYTES; ++i) secret.data[i] ^= static_cast<unsigned char>(window[i]);
  }

 private:
  static lattis::wipeable_string filled_with_zeros(std::size_t bytes) {
    lattis::wipeable_string out;
    out.resize(bytes);
    return out;
  }

  lattis::wipeable_string m_bytes;  // declared before the lock that covers it
  lattis::mlocker m_lock;
};

}  // namespace

lattis::wipeable_string account_keys::make_key_stream(const crypto::chacha_key& key, const std::uint8_t (&iv)[8],
                                                      std::size_t bytes) {
  lattis::wipeable_string out;
  out.resize(bytes);
  write_key_stream(key, iv, out.data(), bytes);
  return out;
}

void account_keys::apply_key_stream(const crypto::chacha_key& key) {
  const locked_key_stream stream(key, encryption_iv, MULTISIG_KEYS_OFFSET + KEY_BYTES * multisig_keys.size());
  stream.apply(spend_secret_key, SPEND_KEY_OFFSET);
  stream.apply(view_secret_key, VIEW_KEY_OFFSET);
  for (std::size_t i = 0; i < multisig_keys.size(); ++i)
    stream.apply(multisig_keys[i], MULTISIG_KEYS_OFFSET + KEY_BYTES * i);
}

void account_keys::encrypt(const crypto::chacha_key& key) {
  crypto::generate_random_bytes_thread_safe(sizeof encryption_iv, encryption_iv);
  apply_key_stream(key);
}

void account_keys::decrypt(const crypto::chacha_key& key) { apply_key_stream(key); }

void account_keys::encrypt_view_key(const crypto::chacha_key& key) {
  const locked_key_stream stream(key, encryption_iv, MULTISIG_KEYS_OFFSET);
  stream.apply(view_secret_key, VIEW_KEY_OFFSET);
}

void account_keys::decrypt_view_key(const crypto::chacha_key& key) { encrypt_view_key(key); }

}  // namespace nodara
