#include "common/format_utils.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <sstream>
#include <vector>

namespace tools {

std::string get_human_readable_timestamp(std::uint64_t ts) {
  // Times at or before this one are placeholders, never a real block time.
  constexpr std::uint64_t LAST_UNKNOWN = 1234567889;
  if (ts <= LAST_UNKNOWN || ts > static_cast<std::uint64_t>(std::numeric_limits<time_t>::max()))
    return "<unknown>";
  const time_t tt = static_cast<time_t>(ts);
  struct tm tm;
  if (gmtime_r(&tt, &tm) == nullptr) return "<unknown>";  // year beyond what struct tm holds
  char buffer[64];
  if (strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &tm) == 0) return "<unknown>";
  return buffer;
}

namespace {
std::string one_decimal(float value, const char* unit) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(1) << value << unit;
  return out.str();
}
}  // namespace

std::string get_human_readable_timespan(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " seconds";
  // The scaled value is computed in single precision, and the month and year
  // bounds are compared after the conversion, so that a duration just below a
  // bound reads as that bound's unit (31557599 s is 1.0 years).
  const float s = static_cast<float>(seconds);
  if (seconds < 3600) return one_decimal(s * (1.0f / 60.0f), " minutes");
  if (seconds < 86400) return one_decimal(s * (1.0f / 3600.0f), " hours");
  if (seconds <= 2635199) return one_decimal(s * (1.0f / 86400.0f), " days");  // under 30.5 days
  if (s < 31557600.0f) return one_decimal(s * (1.0f / 2635200.0f), " months");  // 30.5 days each
  if (s < 3155760128.0f) return one_decimal(s * (1.0f / 31557600.0f), " years");  // 365.25 days each
  return "a long time";
}

std::string get_human_readable_bytes(std::uint64_t bytes) {
  struct byte_unit {
    const char* format;
    std::uint64_t bound;  // first count shown in the next unit
  };
  static const byte_unit units[] = {
      {"%.0f B", 1024ull},
      {"%.2f kB", 1048576ull},
      {"%.2f MB", 1073741824ull},
      {"%.2f GB", 1099511627776ull},
      {"%.2f TB", 1125899906842624ull},
  };
  const byte_unit* unit = &units[4];  // anything from 1 TiB on is shown in TB
  for (int i = 0; i < 4; ++i) {
    if (units[i].bound > bytes) {
      unit = &units[i];
      break;
    }
  }
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), unit->format, static_cast<double>(bytes) / (unit->bound / 1024));
  return buffer;
}

namespace {
// Every "." and "-" ends a field, so n separators give n + 1 fields.
std::vector<std::string> version_fields(const char* text) {
  std::vector<std::string> fields(1);
  for (const char* p = text; *p; ++p) {
    if (*p == '.' || *p == '-')
      fields.emplace_back();
    else
      fields.back() += *p;
  }
  return fields;
}
}  // namespace

namespace {
// The field's leading number as atoi reads it (0 when there is none). Version
// texts come from DNS records too, so a number beyond int is held at the
// bound instead of overflowing.
long long field_number(const std::string& field) {
  const long long value = std::strtoll(field.c_str(), nullptr, 10);
  return std::min<long long>(std::max<long long>(value, INT_MIN), INT_MAX);
}
}  // namespace

int compare_versions(const char* v0, const char* v1) {
  const std::vector<std::string> f0 = version_fields(v0);
  const std::vector<std::string> f1 = version_fields(v1);
  const std::size_t steps = f0.size() > f1.size() ? f0.size() : f1.size();
  for (std::size_t i = 0; i < steps; ++i) {
    if (i >= f0.size()) return -1;
    if (i >= f1.size()) return 1;
    const long long difference = field_number(f0[i]) - field_number(f1[i]);
    // The raw difference, held within int (its sign is what callers use).
    if (difference != 0) return static_cast<int>(std::min<long long>(std::max<long long>(difference, INT_MIN), INT_MAX));
  }
  return 0;
}

namespace {
// Relative weight of one main-network block, per stretch of 10000 heights
// (entry i covers heights 10000 i to 10000 i + 9999), following how large the
// blocks of each era are.
constexpr std::uint64_t WEIGHT_STRETCH = 10000;
const std::uint32_t MAINNET_BLOCK_WEIGHTS[] = {
    442, 1211, 1445, 1763, 2272, 8217, 5603, 9999, 16358, 10805,
    11059, 10829, 10797, 11140, 11800, 12506, 12965, 13087, 13062, 13232,
    13835, 14810, 15822, 16503, 16737, 16770, 17044, 17864, 19148, 20458,
    21322, 21600, 21618, 21950, 22978, 24583, 26197, 27222, 27495, 27445,
    27803, 29040, 30985, 32914, 34083, 34309, 34149, 34511, 35963, 38268,
    40523, 41821, 41964, 41656, 42006, 43682, 46369, 48959, 50372, 50399,
    49911, 50235, 52147, 55237, 58172, 59686, 59565, 58868, 59159, 61320,
    64834, 68123, 69722, 69424, 68491, 68742, 71167, 75126, 78776, 80447,
    79942, 78749, 78956, 81661, 86086, 90103, 91830, 91090, 89614, 89776,
    92778, 97689, 102079, 103845, 102843, 101065, 101180, 104499, 109915, 114682,
    116471, 115178, 113079, 113151, 116803, 122745, 127892, 129686, 128077, 125639,
    125670, 129677, 136162, 141692, 143473, 141521, 138729, 138724, 143104, 150152,
    156064, 157813, 155493, 152332, 152298, 157073, 164701, 170996, 172693, 169979,
    166436, 166380, 171571, 179797, 186473, 188098, 184965, 181027, 180959, 186588,
    195427, 202482, 204014, 200438, 196095, 196025, 202113, 211583, 219013, 220431,
    216386, 211629, 211567, 218138, 228253, 236054, 237335, 232799, 227619, 227578,
    234654, 245430, 251583, 251583, 249666, 251584, 236475, 236248, 239276, 239280,
    232549, 220584, 208754, 202147, 201808, 204152, 203822, 197743, 187294, 177081,
    171375, 170970, 172755, 172204, 166789, 157758, 149029, 144161, 143740, 145094,
    144427, 139681, 131969, 124595, 120505, 120124, 121175, 120496, 116417, 109918,
    103773, 100407, 100128, 101006, 100412, 96992, 91599, 86557, 83869, 83759,
    84593, 84177, 81401, 77004, 72943, 70893, 71023, 71943, 71793, 69641,
    66126, 62926, 61479, 61928, 63062, 63262, 61706, 58956, 56502, 55631,
    56480, 57959, 58585, 57592, 55489, 53666, 53349, 54848, 53681, 53555,
    50616,
};
constexpr std::size_t MAINNET_WEIGHT_STRETCHES = sizeof(MAINNET_BLOCK_WEIGHTS) / sizeof(MAINNET_BLOCK_WEIGHTS[0]);
static_assert(MAINNET_WEIGHT_STRETCHES == 241, "one entry per stretch up to height 2409999");
// Weight of one block beyond the table: that of its last stretch.
constexpr std::uint64_t WEIGHT_BEYOND_TABLE = 50616;
}  // namespace

std::uint64_t block_range_sync_weight(nodara::network_type nettype, std::uint64_t start_height,
                                      std::uint64_t nblocks) {
  if (nettype != nodara::MAINNET) return nblocks;
  std::uint64_t weight = 0;
  std::uint64_t height = start_height;
  while (nblocks > 0) {
    const std::uint64_t stretch = height / WEIGHT_STRETCH;
    if (stretch >= MAINNET_WEIGHT_STRETCHES) {
      weight += WEIGHT_BEYOND_TABLE * nblocks;
      break;
    }
    const std::uint64_t left_in_stretch = (stretch + 1) * WEIGHT_STRETCH - height;
    const std::uint64_t count = nblocks < left_in_stretch ? nblocks : left_in_stretch;
    weight += MAINNET_BLOCK_WEIGHTS[stretch] * count;
    height += count;
    nblocks -= count;
  }
  return weight;
}

}  // namespace tools
