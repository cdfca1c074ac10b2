// Lock annotations that clang's -Wthread-safety checks at compile time: which
// object is a lock (a capability), which members a lock guards, which
// functions need a lock held, take it or give it back. Under any other
// compiler they expand to nothing. The analysis follows one function at a
// time; a lock taken in one function and released in another, or held across
// a callback, is stated with an assertion instead (see checked_mutex.h).
#pragma once

#if defined(__clang__)
#define LATTIS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LATTIS_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks; `name` is what the warnings call them.
#define LATTIS_CAPABILITY(name) LATTIS_THREAD_ANNOTATION(capability(name))
// A class whose objects hold a lock for their own lifetime.
#define LATTIS_SCOPED_CAPABILITY LATTIS_THREAD_ANNOTATION(scoped_lockable)
// A lock that a thread holding it together with the locks named takes before
// (or after) them; clang refuses a function that takes them the other way
// round (the order is transitive: a before b before c puts a before c).
#define LATTIS_ACQUIRED_BEFORE(...) LATTIS_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define LATTIS_ACQUIRED_AFTER(...) LATTIS_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// A member read and written only with the lock held.
#define LATTIS_GUARDED_BY(lock) LATTIS_THREAD_ANNOTATION(guarded_by(lock))
// A pointer member whose pointee is read and written only with the lock held.
#define LATTIS_PT_GUARDED_BY(lock) LATTIS_THREAD_ANNOTATION(pt_guarded_by(lock))
// The function is called with the locks held and returns with them held.
#define LATTIS_REQUIRES(...) LATTIS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes the locks and returns holding them.
#define LATTIS_ACQUIRE(...) LATTIS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function takes the locks when it returns `result`.
#define LATTIS_TRY_ACQUIRE(...) LATTIS_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function is called with the locks held, at least shared, and returns
// with them held so; what they guard may be read.
#define LATTIS_REQUIRES_SHARED(...) LATTIS_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The function takes the locks shared (beside other readers) and returns
// holding them so; what they guard may then be read, not written.
#define LATTIS_ACQUIRE_SHARED(...) LATTIS_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// The function takes the locks shared when it returns `result`.
#define LATTIS_TRY_ACQUIRE_SHARED(...) LATTIS_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
// The function is called holding the locks and returns without them.
#define LATTIS_RELEASE(...) LATTIS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The same for locks held shared.
#define LATTIS_RELEASE_SHARED(...) LATTIS_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// The function must not be called with the locks held (it takes them itself).
#define LATTIS_EXCLUDES(...) LATTIS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function checks at run time that the calling thread holds the lock; the
// analysis takes the lock as held after the call.
#define LATTIS_ASSERT_CAPABILITY(lock) LATTIS_THREAD_ANNOTATION(assert_capability(lock))
// The function returns a reference to the lock named.
#define LATTIS_RETURN_CAPABILITY(lock) LATTIS_THREAD_ANNOTATION(lock_returned(lock))
// The analysis skips the function: reserved for the few whose locking it
// cannot follow, each with a comment that says why.
#define LATTIS_NO_THREAD_SAFETY_ANALYSIS LATTIS_THREAD_ANNOTATION(no_thread_safety_analysis)
