// What the direct readers of request bodies share: each reads the layouts
// clients send straight into the request and hands every other body to the
// general reader, so that a body is accepted or refused, and fills the
// request, exactly as the general reader alone would.
#pragma once

namespace nodara {

// What a direct reader made of a body: read into the request, or a layout it
// does not know (the request then partly written).
enum class direct_read { read, not_known };

inline direct_read judged(bool read) { return read ? direct_read::read : direct_read::not_known; }

// The direct reader, and the general one from a fresh request wherever the
// direct one does not know the layout.
template <typename Request, typename Body, typename ReadDirect, typename ReadGeneral>
bool load_directly_or_generally(Request& req, const Body& body, ReadDirect read_direct, ReadGeneral read_general) {
  if (read_direct(body, req) == direct_read::read) return true;
  req = Request{};
  return read_general(req, body);
}

}  // namespace nodara
