/*
 * Answers which DNS names and built-in addresses a node may start from. The DNS names are copied
 * once into vectors that last until the program exits. The three address look-ups share one
 * function, which returns no entries unless a scoped_seed_table has installed its map; a mutex
 * guards that pointer.
 */
#include "p2p/seed_nodes.h"

#include <iterator>
#include <utility>

#include "checked_mutex.h"
#include "common/network_domains.h"

namespace nodetool {

namespace {

lattis::checked_mutex g_test_table_lock;
const std::map<nodara::network_type, test_seams::seed_lists>* g_test_table LATTIS_GUARDED_BY(g_test_table_lock) =
    nullptr;

// No network has seed nodes yet: every built-in list is empty.
test_seams::seed_lists builtin_seed_lists(nodara::network_type nettype) {
  // Held until the result is copied, so the table cannot be uninstalled in mid-read.
  lattis::scoped_lock lock(g_test_table_lock);
  if (g_test_table == nullptr) return {};
  const auto found = g_test_table->find(nettype);
  return found == g_test_table->end() ? test_seams::seed_lists{} : found->second;
}

}  // namespace

const std::vector<std::string>& dns_seed_names() {
  static const std::vector<std::string> names{std::begin(tools::network_domains::DNS_SEED_HOSTS),
                                              std::end(tools::network_domains::DNS_SEED_HOSTS)};
  return names;
}

const std::vector<std::string>& dns_blocklist_names() {
  static const std::vector<std::string> names{std::begin(tools::network_domains::DNS_BLOCKLIST_HOSTS),
                                              std::end(tools::network_domains::DNS_BLOCKLIST_HOSTS)};
  return names;
}

std::set<std::string> literal_seed_nodes(nodara::network_type nettype) { return builtin_seed_lists(nettype).literal; }
std::set<std::string> tor_seed_nodes(nodara::network_type nettype) { return builtin_seed_lists(nettype).tor; }
std::set<std::string> i2p_seed_nodes(nodara::network_type nettype) { return builtin_seed_lists(nettype).i2p; }

namespace test_seams {

scoped_seed_table::scoped_seed_table(std::map<nodara::network_type, seed_lists> table) : m_table(std::move(table)) {
  lattis::scoped_lock lock(g_test_table_lock);
  // Points into this object, so it must be reset before m_table dies; the destructor's body does
  // so, as members are destroyed after it.
  g_test_table = &m_table;
}

scoped_seed_table::~scoped_seed_table() {
  lattis::scoped_lock lock(g_test_table_lock);
  g_test_table = nullptr;
}

}  // namespace test_seams
}  // namespace nodetool
