/*
 * Fixes the index order by which callers pick a final hash.
 */
#include "crypto/final_hashes.h"

const final_hash_fn final_hashes[4] = {final_hash_blake, final_hash_groestl, final_hash_jh, final_hash_skein};
