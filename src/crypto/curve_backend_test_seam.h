// Test and benchmark hook of the curve backend choice: runs both backends side by side
// in one process. Production never calls it.
#pragma once

#include "crypto/curve_backend.h"

namespace crypto {
namespace curve_backend_test_seam {

// Makes `backend` the active one until the returned guard goes away; a backend this
// processor lacks leaves the portable code active. Not thread-safe: call it while no
// other thread multiplies.
class forced_backend {
 public:
  explicit forced_backend(curve_backend backend);
  ~forced_backend();
  forced_backend(const forced_backend&) = delete;
  forced_backend& operator=(const forced_backend&) = delete;

 private:
  int m_previous;
};

}  // namespace curve_backend_test_seam
}  // namespace crypto
