// Range proofs of the Bulletproof kinds can only be made once the range-proof
// code provides proving; until then tests that make them are skipped as
// pending, and they run by themselves once proving exists.
#pragma once

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#define SKIP_WITHOUT_BULLETPROOF_PROVING(statement)                                                \
  try {                                                                                            \
    statement;                                                                                     \
  } catch (const std::runtime_error& e) {                                                          \
    if (std::string(e.what()).find("Bulletproof proving is not available") != std::string::npos) \
      GTEST_SKIP() << "pending Bulletproof proving";                                               \
    throw;                                                                                         \
  }
