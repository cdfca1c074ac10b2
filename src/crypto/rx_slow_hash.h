// Proof-of-work hashing of the RandomX era. Every block is hashed with RandomX
// keyed by the 32-byte hash of an earlier "seed" block; rx_seedheight says which.
//
// The process keeps three keyed objects of the RandomX library, created on first
// use and re-keyed in place until rx_release_state (the core's deinit, and the
// exit of the process) frees them:
//   - the main cache, keyed by the main chain's current seed (rx_set_main_seedhash
//     re-keys it on a detached background thread);
//   - the optional dataset, filled from the main cache for fast mode (built only
//     for miners or when KAVREL_RANDOMX_FULL_MEM is set, since it is over 2 GiB);
//   - the secondary cache, re-keyed to whatever other seed a caller asks for
//     (alternative chains, old blocks, RPC).
// Every thread gets its own virtual machines on them. A hash under the main seed
// never waits for a dataset fill, only for a cache re-key; every result is the
// library's hash under the given seed, whichever of the three objects computed it.
//
// The dataset serves hashes only once a fill went through all of it: a fill is
// split into slices, one per fill thread, each filled in chunks, and stops
// between chunks when the node releases the state or the miner that asked for it
// stops. A half-filled dataset is filled again whole before it serves.
//
// Memory for a cache or a thread's machine that cannot be had leaves the hash
// undone: rx_slow_hash says so, and the node is asked to stop (rx_set_failure_stop).
//
// Environment (read once per process): SEEDHASH_EPOCH_BLOCKS and SEEDHASH_EPOCH_LAG
// (powers of two, 2..2048 and 1..64, for test networks), KAVREL_RANDOMX_UMASK
// (RandomX flag bits to clear: 1 large pages, 4 dataset and full machines, 8 JIT,
// 16 secure mode) and KAVREL_RANDOMX_FULL_MEM (present: build the dataset).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Size of a seed hash and of a RandomX hash.
constexpr std::size_t RX_HASH_SIZE = 32;

extern "C" {

// Height of the block whose hash keys RandomX for the block at `height`: 0 up to
// the first epoch plus the lag, then the last multiple of the epoch length at
// least lag + 1 blocks below `height`.
uint64_t rx_seedheight(uint64_t height);
// rx_seedheight(height) and rx_seedheight(height + lag), the seed the chain moves
// to next.
void rx_seedheights(uint64_t height, uint64_t* seed_height, uint64_t* next_height);

// Makes `seedhash` (32 bytes) the main seed: re-keys the main cache (and refills
// the dataset with up to `max_dataset_init_threads` threads) on a detached thread,
// unless it is the main seed already. A thread that cannot start does not end
// the process: without its seed thread the main seed stays as it was until a
// later call (hashes under the new seed are computed in light mode meanwhile),
// and a dataset fill thread's slice is filled by the thread that fills the rest.
void rx_set_main_seedhash(const char* seedhash, std::size_t max_dataset_init_threads);

// Writes to `result_hash` (32 bytes) the RandomX hash of `length` bytes of `data`
// keyed by `seedhash` (32 bytes) and returns true. Returns false, with nothing
// written, when the memory the hash needs (a cache, the thread's machine) cannot
// be had: that is logged once, in one line naming what and its size, and the node
// is asked to stop. Safe from any number of threads.
[[nodiscard]] bool rx_slow_hash(const char* seedhash, const void* data, std::size_t length, char* result_hash);

// The node's stop road, for memory the hash needs that cannot be had: called (on
// the failing thread, possibly several times) only to ask for an orderly stop.
// Until one is set, such a failure ends the process at once with status 1, as a
// process without a stop road must.
void rx_set_failure_stop(void (*request_stop)(void));

// Marks the calling thread as a miner thread (`value` non-zero; miners use their
// worker index plus one) and fills the dataset when none is filled yet, with up
// to `max_dataset_init_threads` threads.
void rx_set_miner_thread(int value, std::size_t max_dataset_init_threads);
int rx_get_miner_thread(void);

// Machines are created on first use, so there is nothing to prepare.
void rx_slow_hash_allocate_state(void);
// Destroys the calling thread's virtual machines (a thread's machines are also
// destroyed when it ends).
void rx_slow_hash_free_state(void);

// Frees the caches and the dataset (and the calling thread's machines), once every
// seed thread started so far has ended; a dataset fill under way stops at its next
// chunk instead of filling what is freed next. Hashing afterwards is still safe: it
// builds them again, and each thread drops the machines it made on the freed ones.
// Registered to run at exit when the first of them is allocated.
void rx_release_state(void);

}  // extern "C"

// rx_set_miner_thread for a miner that may stop while the dataset is filled: the
// fill, and the wait for another thread's fill, end once `stopped` answers true
// (asked between chunks, from every fill thread at once). The dataset then stays
// unfilled, and the next use fills it whole.
void rx_set_miner_thread_unless(int value, std::size_t max_dataset_init_threads,
                                const std::function<bool()>& stopped);
