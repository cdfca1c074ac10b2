// Short texts for the console and the logs: timestamps, durations and byte
// counts; the comparison of version texts; and the relative download weight of
// a range of blocks, which the synchronisation uses to estimate the time left.
#pragma once

#include <cstdint>
#include <string>

#include "common/network_type.h"

namespace tools {

// "YYYY-MM-DD HH:MM:SS" in UTC; "<unknown>" for 1234567889 and below (values a
// block or transaction carries when it has no real time).
std::string get_human_readable_timestamp(std::uint64_t ts);

// "N seconds" below a minute, else one decimal place of minutes, hours, days,
// months (30.5 days) or years (365.25 days); "a long time" from 100 years on.
std::string get_human_readable_timespan(std::uint64_t seconds);

// "N B" below 1 KiB, else two decimals of kB, MB, GB or TB (powers of 1024).
std::string get_human_readable_bytes(std::uint64_t bytes);

// Compares version texts field by field ("." and "-" separate fields, each read
// as a leading decimal number, 0 when there is none). Returns the difference of
// the first differing fields, -1 or 1 when one text runs out of fields first,
// and 0 when all fields match: "1.0" < "1.0.0", "1.10" > "1.9".
int compare_versions(const char* v0, const char* v1);

// The relative download weight of `nblocks` blocks from `start_height` on. On
// the main network blocks of different eras differ greatly in size; elsewhere
// every block weighs 1. Only ratios of weights mean anything.
std::uint64_t block_range_sync_weight(nodara::network_type nettype, std::uint64_t start_height,
                                      std::uint64_t nblocks);

}  // namespace tools
