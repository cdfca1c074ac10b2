// Happens-before edges the race build cannot see for itself: a hand-over made
// through a library that is not instrumented (libzmq's in-process pipes) is
// declared here by the code on both sides of it. In every other build the two
// calls are empty and compile to nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define LATTIS_RACE_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LATTIS_RACE_ANNOTATIONS 1
#endif
#endif

#ifdef LATTIS_RACE_ANNOTATIONS
#include <sanitizer/tsan_interface.h>
#endif

namespace lattis {

// The writer's side: everything this thread did before the call happens
// before whatever a thread does after `race_acquire` on the same address.
inline void race_release(const void* address) noexcept {
#ifdef LATTIS_RACE_ANNOTATIONS
  __tsan_release(const_cast<void*>(address));
#else
  (void)address;
#endif
}

// The reader's side of `race_release`.
inline void race_acquire(const void* address) noexcept {
#ifdef LATTIS_RACE_ANNOTATIONS
  __tsan_acquire(const_cast<void*>(address));
#else
  (void)address;
#endif
}

}  // namespace lattis
