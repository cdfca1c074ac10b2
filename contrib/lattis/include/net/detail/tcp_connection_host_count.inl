// The per-host count of live connections (part of tcp_connection_impl.inl).
#pragma once

namespace lattis {
namespace net_utils {

template <typename H>
std::uint32_t connection<H>::host_count(int delta) {
  // One map per instance of the template, for the whole process. Entries go
  // when their count returns to 0, so that passing strangers leave nothing.
  static checked_mutex lock;
  static std::map<std::string, std::uint32_t> counts LATTIS_GUARDED_BY(lock);
  lattis::scoped_lock<checked_mutex> guard(lock);
  const auto found = counts.find(m_host);
  const std::uint32_t value = found == counts.end() ? 0 : found->second;
  if (delta > 0) MCTRACE("net", "New connection from host " << m_host << ": " << value);
  if (delta < 0) MCTRACE("net", "Closed connection from host " << m_host << ": " << value);
  const std::int64_t next = static_cast<std::int64_t>(value) + delta;
  if (next < 0) {
    MCERROR("net", "Count would go negative");
    throw std::runtime_error("Count would go negative");
  }
  if (next > std::numeric_limits<std::uint32_t>::max()) {
    MCERROR("net", "Count would wrap");
    throw std::runtime_error("Count would wrap");
  }
  if (next == 0) {
    if (found != counts.end()) counts.erase(found);
  } else if (found == counts.end()) {
    counts.emplace(m_host, static_cast<std::uint32_t>(next));
  } else {
    found->second = static_cast<std::uint32_t>(next);
  }
  return static_cast<std::uint32_t>(next);
}

}  // namespace net_utils
}  // namespace lattis
