#include "misc_utils.h"

#include <boost/thread/thread.hpp>

namespace lattis {
namespace misc_utils {

bool sleep_milliseconds(int64_t milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  boost::this_thread::sleep(boost::get_system_time() + boost::posix_time::milliseconds(milliseconds));
  return true;
}

}  // namespace misc_utils
}  // namespace lattis
