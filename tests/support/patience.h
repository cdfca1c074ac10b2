// How long a test waits, and what a loaded machine may add to a bound.
//
// A test waits for what another thread or process brings about (an answer,
// a close, a log line, a thread's end) with PATIENCE: far beyond any
// machine's pace, so that a loaded machine makes a test slower, never
// failed. Only a failing test waits this long; ctest's limit of 900 s a
// test leaves room for a few such waits to say what they missed.
//
// A test of a bound the node promises (a connection ended within its
// deadline, a stop noticed within one look at its flag) measures from the
// event the node counts from and allows LOADED_SLACK above the promised
// value: a timer that fires late, a thread that waits for a processor. On a
// machine with several times as many runnable threads as cores each waits
// tens of milliseconds; this is a hundred times that.
#pragma once

#include <chrono>

namespace test_support {

constexpr std::chrono::seconds PATIENCE{120};
constexpr std::chrono::seconds LOADED_SLACK{3};

}  // namespace test_support
