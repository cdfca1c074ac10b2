// ChaCha stream cipher in its original form: a 64-bit block counter and a 64-bit
// nonce (IV), with 8 or 20 rounds. The account code keeps secret keys encrypted in
// memory with the 20-round form. Encryption and decryption are the same call.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t CHACHA_KEY_SIZE = 32;
constexpr std::size_t CHACHA_IV_SIZE = 8;

// XORs `length` bytes of `data` with the keystream of (key, iv) into `cipher`,
// counting blocks from 0. `rounds` is even (8 or 20). `data` and `cipher` may be the
// same buffer; any length is fine, a length of 0 writes nothing.
void chacha(unsigned rounds, const void* data, std::size_t length, const uint8_t* key,
            const uint8_t* iv, char* cipher);
void chacha8(const void* data, std::size_t length, const uint8_t* key, const uint8_t* iv,
             char* cipher);
void chacha20(const void* data, std::size_t length, const uint8_t* key, const uint8_t* iv,
              char* cipher);

// The same keystream started at block `first_block` instead of 0 (`chacha` is this
// with 0). Lets a test reach the carry of the 64-bit counter from its low word into
// its high word without enciphering 256 GiB first.
void chacha_from_block(unsigned rounds, const void* data, std::size_t length,
                       const uint8_t* key, const uint8_t* iv, uint64_t first_block,
                       char* cipher);
