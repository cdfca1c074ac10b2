// A kavreld serving a copy of a store that a benchmark built in process, in
// a home folder of its own: the store copied into the regression-test data
// folder, the node started on it, stopped when this goes.
#pragma once

#include <lmdb.h>
#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon/kavreld_process.h"
#include "support/temp_dir.h"

namespace bench_support {

class node_on_store_copy {
 public:
  // `options(data)`: the node's arguments for the data folder `data`, which
  // holds the copy.
  node_on_store_copy(MDB_env* store, const std::function<std::vector<std::string>(const std::string&)>& options) {
    const std::string data = m_home / "data";
    const std::string copy = data + "/fake/lmdb";
    for (const std::string& dir : {data, data + "/fake", copy}) ::mkdir(dir.c_str(), 0700);
    if (mdb_env_copy(store, copy.c_str()) != 0) return;
    m_process = std::make_unique<daemon_test::kavreld>(m_home, options(data));
  }
  ~node_on_store_copy() {
    if (!m_process) return;
    m_process->signal(SIGTERM);
    m_process->wait();
  }
  node_on_store_copy(const node_on_store_copy&) = delete;
  node_on_store_copy& operator=(const node_on_store_copy&) = delete;

  // False when the store did not copy (no node then).
  bool started() const { return m_process != nullptr; }
  pid_t pid() const { return m_process->pid(); }

 private:
  test_support::temp_dir m_home;
  std::unique_ptr<daemon_test::kavreld> m_process;
};

}  // namespace bench_support
