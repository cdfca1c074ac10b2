// KAVREL_OWN_ALLOCATOR is defined where a sanitizer's allocator stands in
// for glibc's, whose thresholds and arenas the tests that see it skip.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KAVREL_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KAVREL_OWN_ALLOCATOR 1
#endif
#endif
