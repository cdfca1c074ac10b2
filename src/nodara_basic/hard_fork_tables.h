// The compiled-in hard-fork schedules of the main, test, stage and
// regression-test networks, and the parameters the chain gives its
// hard-fork tracker on every network.
// These are the chain's own consensus constants, kept here in one place.
//
// Every threshold is 0: each fork takes effect at its height alone, whatever
// the blocks vote. A row's time is when the fork was announced; the tracker
// compares the last row's time against the clock to tell an out-of-date node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace nodara {

// One row: blocks from `height` on carry major version `version`; the fork
// needs `threshold` percent of the vote window for this version or later.
struct hard_fork_entry {
  std::uint8_t version;
  std::uint64_t height;
  std::uint8_t threshold;
  std::int64_t time;  // Unix seconds
};

// Last height of version-1 blocks: one below the height of each network's
// version-2 fork. The stage network (and the fake chain) start at version 1
// from height 0, so theirs is 0.
constexpr std::uint64_t mainnet_version_1_till_height = 1009826;
constexpr std::uint64_t testnet_version_1_till_height = 624633;
constexpr std::uint64_t stagenet_version_1_till_height = 0;

// Tracker parameters, the same on every network.
constexpr std::uint8_t HARD_FORK_BASE_VERSION = 1;               // version of blocks before the first fork
constexpr std::int64_t HARD_FORK_LIKELY_FORKED_DELAY = 31557600;  // one year of 365.25 days, in seconds
constexpr std::int64_t HARD_FORK_UPDATE_NEEDED_DELAY = 15778800;  // half of that year
constexpr std::uint64_t HARD_FORK_WINDOW_SIZE = 10080;            // a week of 60-second blocks
constexpr std::uint8_t HARD_FORK_DEFAULT_THRESHOLD_PERCENT = 80;

inline constexpr hard_fork_entry mainnet_fork_table[] = {
    {1, 1, 0, 1341378000},        {2, 1009827, 0, 1442763710},  {3, 1141317, 0, 1458558528},
    {4, 1220516, 0, 1483574400},  {5, 1288616, 0, 1489520158},  {6, 1400000, 0, 1503046577},
    {7, 1546000, 0, 1521303150},  {8, 1685555, 0, 1535889547},  {9, 1686275, 0, 1535889548},
    {10, 1788000, 0, 1549792439}, {11, 1788720, 0, 1550225678}, {12, 1978433, 0, 1571419280},
    {13, 2210000, 0, 1598180817}, {14, 2210720, 0, 1598180818}, {15, 2688888, 0, 1656629117},
    {16, 2689608, 0, 1656629118},
};
constexpr std::size_t mainnet_fork_table_rows = sizeof(mainnet_fork_table) / sizeof(mainnet_fork_table[0]);

inline constexpr hard_fork_entry testnet_fork_table[] = {
    {1, 1, 0, 1341378000},        {2, 624634, 0, 1445355000},   {3, 800500, 0, 1472415034},
    {4, 801219, 0, 1472415035},   {5, 802660, 0, 1487967036},   {6, 971400, 0, 1501709789},
    {7, 1057027, 0, 1512211236},  {8, 1057058, 0, 1533211200},  {9, 1057778, 0, 1533297600},
    {10, 1154318, 0, 1550153694}, {11, 1155038, 0, 1550225678}, {12, 1308737, 0, 1569582000},
    {13, 1543939, 0, 1599069376}, {14, 1544659, 0, 1599069377}, {15, 1982800, 0, 1652727000},
    {16, 1983520, 0, 1652813400},
};
constexpr std::size_t testnet_fork_table_rows = sizeof(testnet_fork_table) / sizeof(testnet_fork_table[0]);

inline constexpr hard_fork_entry stagenet_fork_table[] = {
    {1, 1, 0, 1341378000},       {2, 32000, 0, 1521000000},   {3, 33000, 0, 1521120000},
    {4, 34000, 0, 1521240000},   {5, 35000, 0, 1521360000},   {6, 36000, 0, 1521480000},
    {7, 37000, 0, 1521600000},   {8, 176456, 0, 1537821770},  {9, 177176, 0, 1537821771},
    {10, 269000, 0, 1550153694}, {11, 269720, 0, 1550225678}, {12, 454721, 0, 1571419280},
    {13, 675405, 0, 1598180817}, {14, 676125, 0, 1598180818}, {15, 1151000, 0, 1656629117},
    {16, 1151720, 0, 1656629118},
};
constexpr std::size_t stagenet_fork_table_rows = sizeof(stagenet_fork_table) / sizeof(stagenet_fork_table[0]);

// The regression-test network: version 1 at the genesis block and the
// newest main-network version from height 1.
inline constexpr std::pair<std::uint8_t, std::uint64_t> regtest_hard_forks[] = {
    {1, 0}, {mainnet_fork_table[mainnet_fork_table_rows - 1].version, 1}, {0, 0}};

}  // namespace nodara
