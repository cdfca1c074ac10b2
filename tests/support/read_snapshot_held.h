// A read snapshot of the store as the locks' snapshot rule counts them
// (checked_mutex.h), held by the calling thread for the life of the object:
// what a thread inside a real one may take, and what stops it, shown without
// a store. The test programs check the rule from their start.
#pragma once

#include "checked_mutex.h"

namespace test_support {

// What the rule says when it stops a thread.
constexpr const char SNAPSHOT_RULE_BROKEN[] = "taken inside a read snapshot";

class read_snapshot_held {
 public:
  read_snapshot_held() { lattis::note_read_snapshot_begun(); }
  ~read_snapshot_held() { lattis::note_read_snapshot_ended(); }
  read_snapshot_held(const read_snapshot_held&) = delete;
  read_snapshot_held& operator=(const read_snapshot_held&) = delete;
};

}  // namespace test_support
