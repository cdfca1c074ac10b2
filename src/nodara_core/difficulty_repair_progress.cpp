#include "nodara_core/difficulty_repair_progress.h"

#include <cstdio>

namespace nodara {

std::string difficulty_repair_progress(std::uint64_t height, std::uint64_t drift_start, std::uint64_t top_height) {
  // A drift found at the top leaves that one height to repair: the span is
  // empty, and dividing by it would print "nan".
  const float share = top_height == drift_start ? 100.0f
                                                : 100.0f * static_cast<float>(height - drift_start) /
                                                      static_cast<float>(top_height - drift_start);
  char text[128];
  std::snprintf(text, sizeof(text), "%llu / %llu (%.1f%%)", static_cast<unsigned long long>(height),
                static_cast<unsigned long long>(top_height), share);
  return text;
}

}  // namespace nodara
