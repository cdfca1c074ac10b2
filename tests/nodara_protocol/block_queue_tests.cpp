// The block download queue: random runs of every operation checked against
// an independent model (tests/models/block_queue_model.py), the worked
// cases of reservation, coverage, speed and the overview, the refusals, and
// the queue shared by many threads.
#include "nodara_protocol/block_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/pruning.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

using nodara::block_queue;
using time_point = block_queue::time_point;

// Ids, connections and times of the model are small integers.
crypto::hash id_of(std::uint64_t n) {
  // The number goes into the first eight bytes, lowest byte first, and the rest stay zero, so
  // different numbers give different ids and number_of can read them back.
  crypto::hash h{};
  for (int i = 0; i < 8; ++i) h.data[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return h;
}

std::uint64_t number_of(const crypto::hash& h) {
  std::uint64_t n = 0;
  // The cast to unsigned char comes first because a plain char may be signed: 8180 is 0x1FF4, and
  // its low byte 0xF4 would otherwise widen to 0xFFFFFFFFFFFFFFF4 and set bits that belong to
  // other bytes.
  for (int i = 0; i < 8; ++i) n |= std::uint64_t(static_cast<unsigned char>(h.data[i])) << (8 * i);
  return n;
}

block_queue::connection_id conn_of(std::uint64_t n) {
  block_queue::connection_id c{};
  // Two bytes hold the number, so it has to stay below 65536 for conn_number to return it
  // unchanged.
  c.data[15] = static_cast<std::uint8_t>(n);
  c.data[14] = static_cast<std::uint8_t>(n >> 8);
  return c;
}

std::uint64_t conn_number(const block_queue::connection_id& c) { return c.data[15] | (std::uint64_t(c.data[14]) << 8); }

time_point at_us(std::int64_t us) { return time_point(std::chrono::microseconds(us)); }

std::string time_text(time_point t) {
  // A filled span carries a fixed marker time; printed as "min", it reads the same whatever clock
  // value stands behind it.
  if (t == block_queue::filled_span_time()) return "min";
  return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

// Every id an operation named: ids enter the queue only with an operation,
// so probing these finds every id the queue holds.
std::set<std::uint64_t> g_named_ids;

crypto::hash named_id(std::uint64_t n) {
  // Nothing clears the set, so a dump taken after "new" also probes the ids named for earlier
  // queues, and these must come out as absent unless they entered the new queue too.
  g_named_ids.insert(n);
  return id_of(n);
}

std::vector<crypto::hash> ids_of(const std::string& text) {
  std::vector<crypto::hash> ids;
  // The dash stands for an empty list, because the driver reads its line word by word and an empty
  // word would be lost.
  if (text == "-") return ids;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) ids.push_back(named_id(std::stoull(part)));
  return ids;
}

std::string ids_text(const std::vector<crypto::hash>& ids) {
  std::string text;
  for (const crypto::hash& id : ids) text += (text.empty() ? "" : ",") + std::to_string(number_of(id));
  return text.empty() ? "-" : text;
}

std::string float_text(float f) {
  char buffer[32];
  // Nine significant digits tell any two different floats apart, so equal text means an equal
  // value.
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(f));
  return buffer;
}

std::vector<nodara::block_complete_entry> entries(std::uint64_t height, std::uint64_t count) {
  std::vector<nodara::block_complete_entry> blocks(count);
  for (std::uint64_t i = 0; i < count; ++i) blocks[i].block = "block " + std::to_string(height + i);
  return blocks;
}

// Runs one operation of the model's language on the queue and answers as
// the model does.
class queue_driver {
 public:
  std::string run(const std::string& line) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    // Handled before q is bound below: replacing the queue destroys the old one, and a reference
    // taken earlier would dangle.
    if (op == "new") {
      m_queue = std::make_unique<block_queue>();
      return "ok";
    }
    block_queue& q = *m_queue;
    // Each call takes the next word, so the order of calls is the order of fields in the line. A
    // missing word leaves w empty and std::stoull throws, which ends the test instead of passing
    // as 0.
    const auto num = [&in] {
      std::string w;
      in >> w;
      return std::stoull(w);
    };
    const auto word = [&in] {
      std::string w;
      in >> w;
      return w;
    };
    if (op == "sched") {
      // Declarators are initialised from left to right, while function arguments have no fixed
      // order. That is why an operation with several words leaves at most one of them to be read
      // inside the call itself.
      const std::uint64_t h = num(), count = num(), c = num();
      const time_point t = at_us(static_cast<std::int64_t>(num()));
      // A count of 0 is refused with an exception; its text becomes part of the answer and is
      // compared like any other.
      try {
        q.add_blocks(h, count, conn_of(c), {}, t);
      } catch (const std::runtime_error& e) {
        return std::string("error ") + e.what();
      }
      return "ok";
    }
    if (op == "fill") {
      const std::uint64_t h = num(), n = num(), c = num();
      const float rate = std::stof(word());
      const std::uint64_t size = num();
      // No catch here: the source also draws fills of zero blocks, and an exception from one would
      // fail the test.
      q.add_blocks(h, entries(h, n), conn_of(c), {}, rate, size);
      return "ok";
    }
    if (op == "pop") {
      std::vector<crypto::hash> ids;
      return q.pop_span(num(), &ids) ? "true " + ids_text(ids) : "false";
    }
    if (op == "attach") {
      const std::uint64_t h = num(), c = num();
      return q.attach_span_hashes(h, conn_of(c), ids_of(word())) ? "true" : "false";
    }
    if (op == "flushc") {
      const std::uint64_t c = num();
      // With 1 the connection's filled spans go too: in the last worked case "flushc 2 1" removes
      // the filled span at 115.
      q.flush_connection_spans(conn_of(c), num() == 1);
      return "ok";
    }
    if (op == "flusho") {
      std::set<block_queue::connection_id> live;
      for (const crypto::hash& id : ids_of(word())) live.insert(conn_of(number_of(id)));
      q.flush_orphan_spans(live);
      return "ok";
    }
    if (op == "upto") {
      const std::uint64_t c = num();
      q.remove_spans_up_to(conn_of(c), num());
      return "ok";
    }
    if (op == "reserve") {
      // The fields follow the order in which operation_source::reserve writes them; a change to
      // one side needs the same change on the other and in the model. The offered ids end at last:
      // ten ids with last 100 start at height 91, even when first is 90.
      const std::uint64_t first = num(), last = num(), max = num(), c = num(), pruned = num();
      const auto lseed = static_cast<std::uint32_t>(num()), pseed = static_cast<std::uint32_t>(num());
      const std::uint64_t chain = num();
      const time_point t = at_us(static_cast<std::int64_t>(num()));
      std::vector<std::pair<crypto::hash, std::uint64_t>> pairs;
      for (const crypto::hash& id : ids_of(word())) pairs.emplace_back(id, 1000);
      const auto span = q.reserve_span(first, last, max, conn_of(c), {}, pruned == 1, lseed, pseed, chain, pairs, t);
      return std::to_string(span.first) + " " + std::to_string(span.second);
    }
    if (op == "reset") {
      q.reset_next_span_time(at_us(static_cast<std::int64_t>(num())));
      return "ok";
    }
    // Scheduled spans count as covered: with 20 blocks from 100 and 20 from 140 queued, "missing
    // 100" answers 120, where the gap begins.
    if (op == "missing") return std::to_string(q.first_missing_height(num()));
    if (op == "req") return q.is_requested(named_id(num())) ? "true" : "false";
    if (op == "has") return q.has_block(named_id(num())) ? "true" : "false";
    // An id unknown to the queue gives 18446744073709551615, the largest 64-bit value.
    if (op == "heightof") return std::to_string(q.block_height_of(named_id(num())));
    if (op == "head") {
      std::vector<crypto::hash> ids;
      block_queue::connection_id c{};
      time_point t{};
      const auto span = q.scheduled_head_span(ids, c, t);
      if (span == std::make_pair<std::uint64_t, std::uint64_t>(0, 0)) return "0 0";
      return std::to_string(span.first) + " " + std::to_string(span.second) + " " + ids_text(ids) + " " +
             std::to_string(conn_number(c)) + " " + time_text(t);
    }
    if (op == "next") {
      std::uint64_t h = 0;
      std::vector<nodara::block_complete_entry> blocks;
      block_queue::connection_id c{};
      lattis::net_utils::network_address origin;
      if (!q.next_span(h, blocks, c, origin, num() == 1)) return "false";
      // The entries come out whole, in height order.
      for (std::size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].block != "block " + std::to_string(h + i)) return "wrong entries";
      return "true " + std::to_string(h) + " " + std::to_string(blocks.size()) + " " + std::to_string(conn_number(c));
    }
    if (op == "headat") {
      bool filled = false;
      time_point t{};
      block_queue::connection_id c{};
      if (!q.head_span_at(num(), filled, t, c)) return "false";
      return std::string("true ") + (filled ? "1" : "0") + " " + time_text(t) + " " + std::to_string(conn_number(c));
    }
    if (op == "bytes") return std::to_string(q.queued_bytes());
    if (op == "filled") return std::to_string(q.filled_span_count());
    // Relative to the fastest connection: rates of 500 and 1000 give the speeds 0.5 and 1. A
    // connection with no filled span gets 1, as connection 3 does in the worked case with a
    // scheduled one alone.
    if (op == "speed") return float_text(q.get_speed(conn_of(num())));
    if (op == "overview") return q.get_overview(num());
    if (op == "dump") return dump(q);
    return "unknown operation " + op;
  }

 private:
  // Every span with its fields, then the requested ids and the downloaded
  // heights, through the public queries alone.
  static std::string dump(const block_queue& q) {
    std::string text;
    // One span prints as start, block count, blocks held, connection, ids, rate, size and time.
    // "100:10:0:1:100,101:0:0:5" is a span of 10 blocks at 100 that connection 1 scheduled at 5
    // microseconds; it holds no blocks yet and has two ids attached. Returning true lets the walk
    // go on to the next span.
    q.foreach([&](const block_queue::span& s) {
      text += std::to_string(s.start_block_height) + ":" + std::to_string(s.nblocks) + ":" +
              std::to_string(s.blocks.size()) + ":" + std::to_string(conn_number(s.connection)) + ":" +
              ids_text(s.hashes) + ":" + float_text(s.rate) + ":" + std::to_string(s.size) + ":" +
              time_text(s.time) + " ";
      return true;
    });
    std::string requested, downloaded;
    // The set is ordered, so both lists come out ascending. An id that is only scheduled appears
    // under R alone, a downloaded one under both, with the height the queue gives for it, as in
    // 102@102.
    for (std::uint64_t n : g_named_ids) {
      if (q.is_requested(id_of(n))) requested += (requested.empty() ? "" : ",") + std::to_string(n);
      if (q.has_block(id_of(n)))
        downloaded += (downloaded.empty() ? "" : ",") + std::to_string(n) + "@" + std::to_string(q.block_height_of(id_of(n)));
    }
    return text + "R=" + (requested.empty() ? "-" : requested) + " D=" + (downloaded.empty() ? "-" : downloaded);
  }

  std::unique_ptr<block_queue> m_queue = std::make_unique<block_queue>();
};

// Random operations over a few connections, at heights around a stripe
// boundary so that the peers' pruning seeds shape the reservations.
class operation_source {
 public:
  // Keeps a reference to the generator, which therefore has to outlive the source.
  explicit operation_source(std::mt19937_64& rng) : m_rng(rng) {}

  void new_region() {
    // The base lies from 30 below to 30 above a multiple of 4096, and height() strays up to 40
    // further. The lowest height is thus 4096 - 30 - 40 = 4026, so the unsigned subtractions here
    // and in reserve() cannot wrap below zero.
    m_base = 4096 * pick(1, 20) + pick(0, 60) - 30;
    m_alt = 0;
  }

  std::string next() {
    // Of 23 equally likely draws, sched and fill take two each and reserve three, which keeps the
    // queue busy; 22 falls to the default.
    switch (pick(0, 22)) {
      case 0:
      case 1:
        return "sched " + h() + " " + std::to_string(pick(0, 12) == 0 ? 0 : pick(1, 30)) + " " + c() + " " + t();
      case 2:
      case 3:
        return "fill " + h() + " " + std::to_string(pick(0, 15) == 0 ? 0 : pick(1, 30)) + " " + c() + " " +
               std::to_string(pick(0, 8) == 0 ? 0 : pick(1, 5000)) + " " + std::to_string(pick(0, 100000));
      case 4:
        return "pop " + h();
      case 5:
        // The number of ids is drawn independently of any span's length, and the connection need
        // not be the one that owns the span, so mismatches of both kinds can occur.
        return "attach " + h() + " " + c() + " " + ids(pick(0, 10));
      case 6:
        return "flushc " + c() + " " + std::to_string(pick(0, 1));
      case 7: {
        std::string live;
        for (int i = 1; i <= 4; ++i)
          if (pick(0, 1)) live += (live.empty() ? "" : ",") + std::to_string(i);
        return "flusho " + (live.empty() ? "-" : live);
      }
      case 8:
        return "upto " + c() + " " + h();
      case 9:
      case 10:
      case 11:
        return reserve();
      case 12:
        return "reset " + t();
      case 13:
        return "missing " + h();
      case 14:
        return "req " + id();
      case 15:
        return "has " + id();
      case 16:
        return "heightof " + id();
      case 17:
        return "head";
      case 18:
        return "next " + std::to_string(pick(0, 1));
      case 19:
        return "headat " + h();
      case 20:
        return pick(0, 1) ? "bytes" : "filled";
      case 21:
        return "speed " + c();
      default:
        return "overview " + h();
    }
  }

 private:
  std::uint64_t pick(std::uint64_t lo, std::uint64_t hi) { return std::uniform_int_distribution<std::uint64_t>(lo, hi)(m_rng); }
  std::uint64_t height() { return m_base + pick(0, 80) - 40; }
  std::string h() { return std::to_string(height()); }
  std::string c() { return std::to_string(pick(1, 4)); }
  std::string t() { return std::to_string(pick(1, 1000000)); }
  // The chain's id of a height, or now and then an id of a fork.
  // Fork ids repeat, so that one id sits in several spans, or twice in one.
  std::uint64_t id_at(std::uint64_t height) { return pick(0, 3) == 0 ? 1000000 + (++m_alt) % 7 : height; }
  std::string id() {
    const std::uint64_t n = id_at(height());
    return std::to_string(n);
  }
  std::string ids(std::uint64_t count) {
    std::string text;
    const std::uint64_t start = height();
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t n = id_at(start + i);
        text += (text.empty() ? "" : ",") + std::to_string(n);
    }
    return text.empty() ? "-" : text;
  }
  // One seed in three is 0, an unpruned node; the others name one of 8 stripes, 3 being the base-2
  // logarithm of that number.
  std::string seed() { return std::to_string(pick(0, 2) == 0 ? 0 : tools::make_pruning_seed(static_cast<std::uint32_t>(pick(1, 8)), 3)); }
  std::string reserve() {
    const std::uint64_t last = height() + 20;
    const std::uint64_t n = pick(0, 40);
    // One draw in 11 puts first above last, an impossible range. Otherwise first may lie below the
    // lowest offered id or inside the offered ids, since n is drawn apart from it.
    const std::uint64_t first = pick(0, 10) == 0 ? last + 1 : last - pick(0, 60);
    // Far below the offered heights the stripes apply; near the top every
    // node keeps everything.
    const std::uint64_t chain = pick(0, 3) == 0 ? last + pick(0, 100) : last + tools::PRUNING_TIP_BLOCKS + pick(1, 9000);
    std::string text;
    for (std::uint64_t i = 0; i < n; ++i) {
      // The offered ids end exactly at last: with last 8200 and n 21 they run from 8180 to 8200.
      const std::uint64_t v = id_at(last - n + 1 + i);
      text += (text.empty() ? "" : ",") + std::to_string(v);
    }
    return "reserve " + std::to_string(first) + " " + std::to_string(last) + " " + std::to_string(pick(0, 8) == 0 ? 0 : pick(1, 25)) +
           " " + c() + " " + std::to_string(pick(0, 3) == 0 ? 1 : 0) + " " + seed() + " " + seed() + " " +
           std::to_string(chain) + " " + t() + " " + (text.empty() ? "-" : text);
  }

  std::mt19937_64& m_rng;
  std::uint64_t m_base = 0;
  std::uint64_t m_alt = 0;
};

TEST(BlockQueue, RandomRunsAgreeWithTheModel) {
  std::mt19937_64 rng = test_support::seeded_rng("BlockQueue.RandomRunsAgreeWithTheModel");
  operation_source source(rng);
  std::vector<std::string> ops;
  for (int run = 0; run < 60; ++run) {
    ops.push_back("new");
    source.new_region();
    // Every tenth line is a dump, so a difference in state shows within nine operations even if no
    // answer in between betrays it. With "new" and the last dump a run has 252 lines, 15120 in
    // all.
    for (int i = 0; i < 250; ++i) ops.push_back(i % 10 == 9 ? "dump" : source.next());
    ops.push_back("dump");
  }
  queue_driver driver;
  std::vector<std::string> ours;
  for (const std::string& op : ops) ours.push_back(driver.run(op));
  const std::vector<std::string> model = test_support::run_python_script_on_lines("block_queue_model.py", ops);
  ASSERT_EQ(model.size(), ops.size());
  std::size_t reserved = 0;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    // Stops at the first difference; after it the two states have parted and later mismatches
    // would tell nothing new.
    ASSERT_EQ(ours[i], model[i]) << "operation " << i << ": " << ops[i];
    // Three of 23 draws are reservations, about 1760 in the 13500 operations drawn, and this
    // counts the granted ones.
    if (ops[i].rfind("reserve", 0) == 0 && ours[i] != "0 0") ++reserved;
  }
  // The runs must reach the interesting paths, not only early outs.
  EXPECT_GT(reserved, 100u);
}

// The worked cases run through the same driver, each a script of operations
// with the answers it must give.
struct scripted_case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> steps;  // operation, answer
};

// Several cases hold two or three scripts, parted by "new", which starts a fresh queue. A refused
// reservation must also leave no trace, which the dumps after it check: span, ids and time are
// those of the span that was there first.
TEST(BlockQueue, WorkedCases) {
  // In the overview a filled span shows as m at the asked height and o beyond it, a scheduled one
  // as a dot, and a span that starts below as <. A gap shows as underscores, counted by the length
  // of the span after it: 40 missing blocks before a span of 20 give two, and 5 before a span of
  // 10 still give one.
  const std::vector<scripted_case> cases = {
      {"an empty queue answers neutrally",
       {{"overview 100", "[]"}, {"speed 1", "1"}, {"missing 100", "100"}, {"head", "0 0"}, {"next 0", "false"},
        {"headat 1000", "false"}, {"heightof 5", "18446744073709551615"}}},
      {"a second span at a queued height leaves the first",
       {{"sched 100 10 1 5", "ok"}, {"attach 100 1 100,101", "true"}, {"sched 100 20 2 6", "ok"},
        {"dump", "100:10:0:1:100,101:0:0:5 R=100,101 D=-"}}},
      {"filling a flushed span stores it without ids",
       {{"reserve 100 104 10 1 0 0 0 200 7 100,101,102,103,104", "100 5"}, {"flushc 1 0", "ok"},
        {"fill 100 5 1 300 4000", "ok"}, {"has 100", "false"}, {"req 100", "false"},
        {"dump", "100:5:5:1:-:300:4000:min R=- D=-"}}},
      {"filling takes over the scheduled ids whoever scheduled them",
       {{"reserve 100 102 10 1 0 0 0 200 7 100,101,102", "100 3"}, {"fill 100 3 2 300 4000", "ok"},
        {"has 101", "true"}, {"heightof 102", "102"}, {"dump", "100:3:3:2:100,101,102:300:4000:min R=100,101,102 D=100@100,101@101,102@102"}}},
      {"an id listed twice keeps the height it arrived at first",
       {{"sched 100 2 1 1", "ok"}, {"attach 100 1 7,7", "true"}, {"fill 100 2 1 1 1", "ok"}, {"heightof 7", "100"}}},
      {"reservation skips requested ids: 94 for 7",
       {{"sched 91 3 2 1", "ok"}, {"attach 91 2 91,92,93", "true"},
        {"reserve 90 100 20 1 0 0 0 200 9 91,92,93,94,95,96,97,98,99,100", "94 7"}, {"head", "91 3 91,92,93 2 1"}}},
      // The older span stays at its height, so nothing is reserved there:
      // neither for another connection offering other ids (a fork), nor
      // over a filled span stored without ids, nor for the span's own
      // connection offering other ids.
      {"a reservation where a span already starts is refused",
       {{"reserve 100 104 10 1 0 0 0 200 7 100,101,102,103,104", "100 5"},
        {"reserve 100 104 10 2 0 0 0 200 8 500,501,502,503,504", "0 0"},
        {"reserve 100 104 10 1 0 0 0 200 8 600,601,602,603,604", "0 0"},
        {"dump", "100:5:0:1:100,101,102,103,104:0:0:7 R=100,101,102,103,104 D=-"}, {"new", "ok"},
        {"fill 100 5 1 300 4000", "ok"}, {"reserve 100 104 10 2 0 0 0 200 8 100,101,102,103,104", "0 0"},
        {"dump", "100:5:5:1:-:300:4000:min R=- D=-"}}},
      {"nothing left to reserve",
       {{"reserve 90 100 20 1 0 0 0 200 9 91,92,93,94,95,96,97,98,99,100", "91 10"},
        {"reserve 90 100 20 2 0 0 0 200 9 91,92,93,94,95,96,97,98,99,100", "0 0"}}},
      {"reservation stops at max, at a bad range and at too many ids",
       {{"reserve 90 100 4 1 0 0 0 200 9 91,92,93,94,95,96,97,98,99,100", "91 4"},
        {"reserve 90 100 0 1 0 0 0 200 9 91,92,93,94,95,96,97,98,99,100", "0 0"},
        {"reserve 101 100 5 1 0 0 0 200 9 91,92,93,94,95,96,97,98,99,100", "0 0"},
        {"reserve 0 2 5 1 0 0 0 200 9 1,2,3", "0 0"}}},
      {"first missing height counts contiguous coverage from the chain height",
       {{"sched 100 20 1 1", "ok"}, {"sched 140 20 1 1", "ok"}, {"missing 100", "120"}, {"new", "ok"},
        {"sched 90 10 1 1", "ok"}, {"sched 100 20 1 1", "ok"}, {"missing 100", "120"}, {"new", "ok"},
        {"sched 105 6 1 1", "ok"}, {"missing 100", "100"}}},
      {"relative speed weighs later spans more",
       {{"fill 100 5 1 500 10", "ok"}, {"fill 110 5 2 1000 10", "ok"}, {"speed 1", "0.5"}, {"speed 2", "1"},
        {"sched 120 5 3 1", "ok"}, {"speed 3", "1"}, {"new", "ok"}, {"fill 100 5 1 400 10", "ok"},
        {"fill 110 5 1 800 10", "ok"}, {"fill 120 5 2 1200 10", "ok"}, {"speed 1", "0.5"}}},
      {"the overview letters",
       {{"fill 95 10 1 1 1", "ok"}, {"overview 100", "[<]"}, {"new", "ok"}, {"sched 100 10 1 1", "ok"},
        {"overview 100", "[.]"}, {"new", "ok"}, {"fill 100 20 1 1 1", "ok"}, {"sched 120 20 1 1", "ok"},
        {"fill 180 20 1 1 1", "ok"}, {"overview 100", "[m.__o]"}, {"sched 205 10 1 1", "ok"}, {"overview 100", "[m.__o_.]"}}},
      {"restamping touches only a scheduled head span",
       {{"reset 5", "ok"}, {"fill 100 2 1 1 1", "ok"}, {"sched 102 2 1 1", "ok"}, {"reset 9", "ok"},
        {"headat 200", "true 1 min 1"}, {"pop 100", "true -"}, {"reset 9", "ok"}, {"headat 200", "true 0 9 1"},
        {"headat 101", "false"}}},
      {"flushes and removals choose spans by connection, state and height",
       {{"sched 100 5 1 1", "ok"}, {"fill 105 5 1 1 1", "ok"}, {"sched 110 5 2 1", "ok"}, {"fill 115 5 2 1 1", "ok"},
        {"flusho 1", "ok"}, {"dump", "100:5:0:1:-:0:0:1 105:5:5:1:-:1:1:min 115:5:5:2:-:1:1:min R=- D=-"},
        {"upto 1 104", "ok"}, {"flushc 2 1", "ok"}, {"dump", "105:5:5:1:-:1:1:min R=- D=-"}}},
  };
  for (const scripted_case& c : cases) {
    queue_driver driver;
    for (const auto& step : c.steps) {
      EXPECT_EQ(driver.run(step.first), step.second) << c.name << ": " << step.first;
    }
  }
}

TEST(BlockQueue, ReservationFollowsThePruningStripes) {
  // Chain height far above, so that stripes apply: heights 4096-8191 are
  // stripe 2 of 8, 8192-12287 stripe 3.
  const std::uint64_t chain = 100000;
  const std::uint32_t stripe2 = tools::make_pruning_seed(2, 3), stripe3 = tools::make_pruning_seed(3, 3);
  std::vector<std::pair<crypto::hash, std::uint64_t>> pairs;
  // The 21 ids cross the boundary at 8192: 8180 to 8191 are 12 heights of stripe 2, and 8192 to
  // 8200 are 9 of stripe 3. The expected lengths are one of these parts or the whole, as the
  // maximum of 100 never cuts in.
  for (std::uint64_t h = 8180; h <= 8200; ++h) pairs.emplace_back(id_of(h), 1000);
  struct row {
    const char* name;
    bool sync_pruned;
    std::uint32_t local_seed, peer_seed;
    std::pair<std::uint64_t, std::uint64_t> expected;
  };
  const row rows[] = {
      {"a peer of the first stripe gives what it keeps", false, 0, stripe2, {8180, 12}},
      {"a peer of the next stripe is asked from its stripe on", false, 0, stripe3, {8192, 9}},
      {"an unpruned peer gives everything", false, 0, 0, {8180, 21}},
      // Syncing pruned blocks ignores the peer: the span stops where the
      // local node's need for full data changes.
      {"pruned sync, local stripe ends", true, stripe2, stripe3, {8180, 12}},
      {"pruned sync, local stripe starts", true, stripe3, stripe2, {8180, 12}},
      {"pruned sync, unpruned local node", true, 0, stripe2, {8180, 21}},
  };
  for (const row& r : rows) {
    // A fresh queue per row, because ids reserved by one row would count as requested in the next.
    block_queue q;
    EXPECT_EQ(q.reserve_span(8180, 8200, 100, conn_of(1), {}, r.sync_pruned, r.local_seed, r.peer_seed, chain, pairs,
                             at_us(1)),
              r.expected)
        << r.name;
  }
}

TEST(BlockQueue, RefusalsAndTheirLogLines) {
  test_support::log_capture log;
  block_queue q;
  EXPECT_THROW(q.add_blocks(5, 0, conn_of(1), {}, at_us(1)), std::runtime_error);
  EXPECT_TRUE(log.contains("Empty span"));
  EXPECT_EQ(q.get_overview(0), "[]");
  q.reset_next_span_time(at_us(3));
  EXPECT_TRUE(log.contains("No next span to reset time"));
  q.add_blocks(5, entries(5, 1), conn_of(1), {}, 1.0f, 1);
  q.reset_next_span_time(at_us(3));
  EXPECT_TRUE(log.contains("Next span is not empty"));

  std::vector<std::pair<crypto::hash, std::uint64_t>> pairs;
  for (std::uint64_t h = 91; h <= 100; ++h) pairs.emplace_back(id_of(h), 1000);
  // Fatal, because the refusals below need these ten ids requested and a span standing at 91.
  ASSERT_EQ(q.reserve_span(90, 100, 20, conn_of(1), {}, false, 0, 0, 200, pairs, at_us(1)).second, 10u);
  // Cleared before the step so that a line logged earlier cannot satisfy the next check.
  log.clear();
  EXPECT_EQ(q.reserve_span(90, 100, 20, conn_of(2), {}, false, 0, 0, 200, pairs, at_us(1)).second, 0u);
  EXPECT_TRUE(log.contains("Out of hashes, cannot reserve"));
  // A peer of a far stripe keeps none of the offered heights.
  pairs.clear();
  for (std::uint64_t h = 8180; h <= 8200; ++h) pairs.emplace_back(id_of(h), 1000);
  log.clear();
  // Stripe 5 of 8 first covers 16384 to 20479, far from the offered 8180 to 8200.
  EXPECT_EQ(q.reserve_span(8180, 8200, 20, conn_of(2), {}, false, 0, tools::make_pruning_seed(5, 3), 100000, pairs,
                           at_us(1))
                .second,
            0u);
  EXPECT_TRUE(log.contains("span_length 0, cannot reserve"));
  // Another connection's span already starts where this one would.
  pairs.clear();
  // The ids 1091 to 1100 are new to the queue, so the search for free ids succeeds, and ten ids
  // ending at 100 start at 91, where connection 1 has its span.
  for (std::uint64_t h = 91; h <= 100; ++h) pairs.emplace_back(id_of(1000 + h), 1000);
  log.clear();
  EXPECT_EQ(q.reserve_span(90, 100, 20, conn_of(2), {}, false, 0, 0, 200, pairs, at_us(1)),
            std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  EXPECT_TRUE(log.contains("reserve_span: a span already starts at height 91, cannot reserve")) << log.text();
}

// Heights beyond 32 bits are reported as they are, not cut to 32 bits.
TEST(BlockQueue, HeightsBeyondThirtyTwoBitsAreLoggedWhole) {
  // The base is 4294967396; cut to 32 bits it would print as 100.
  const std::uint64_t base = (std::uint64_t{1} << 32) + 100;
  std::vector<std::pair<crypto::hash, std::uint64_t>> pairs;
  for (std::uint64_t h = base; h <= base + 10; ++h) pairs.emplace_back(id_of(h), 1000);
  test_support::log_capture log;
  block_queue q;
  (void)q.reserve_span(base, base + 10, 20, conn_of(1), {}, false, 0, tools::make_pruning_seed(2, 3), base + 100000,
                       pairs, at_us(1));
  EXPECT_TRUE(log.contains("reserve_span: next_unpruned_height 4294967396 from 4294967396 ")) << log.text();
}

// Many connections reserve, fill, read and flush at once while RPC-like
// readers walk the queue; afterwards every id still requested belongs to a
// span that is still queued.
TEST(BlockQueueConcurrency, ConnectionsAndReadersShareTheQueue) {
  block_queue q;
  std::vector<std::pair<crypto::hash, std::uint64_t>> pairs;
  for (std::uint64_t h = 1; h <= 2000; ++h) pairs.emplace_back(id_of(h), 1000);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (std::uint64_t c = 1; c <= 6; ++c) {
    // c is captured by value because the loop variable may have changed or gone by the time the
    // thread reads it; q and pairs outlive the threads, and pairs is only read.
    threads.emplace_back([&q, &pairs, c] {
      for (int round = 0; round < 300; ++round) {
        const auto span = q.reserve_span(1, 2000, 20, conn_of(c), {}, false, 0, 0, 3000, pairs, at_us(round));
        if (span.second == 0) {
          // Nothing could be reserved, so the connection gives up its own spans, on even rounds
          // the filled ones too, and their ids can be reserved again.
          q.flush_connection_spans(conn_of(c), round % 2 == 0);
          continue;
        }
        q.add_blocks(span.first, entries(span.first, span.second), conn_of(c), {}, float(c * 100), span.second);
        if (round % 3 == 0) q.remove_spans_up_to(conn_of(c), span.first);
      }
      // Each connection ends by dropping all of its spans, which is what the checks for an empty
      // queue at the end rest on.
      q.flush_connection_spans(conn_of(c), true);
    });
  }
  threads.emplace_back([&q, &stop] {
    while (!stop.load()) {
      (void)q.get_overview(1);
      (void)q.get_speed(conn_of(1));
      (void)q.first_missing_height(1);
      // This thread writes as well as reads: it may restamp a scheduled head while a connection is
      // about to fill it.
      q.reset_next_span_time(at_us(5));
      q.foreach([](const block_queue::span& s) { return s.nblocks > 0; });
    }
  });
  // All six connections are named as live, so this thread walks the spans without taking any away.
  threads.emplace_back([&q, &stop] {
    while (!stop.load()) q.flush_orphan_spans({conn_of(1), conn_of(2), conn_of(3), conn_of(4), conn_of(5), conn_of(6)});
  });
  // The six workers were added first and end by themselves. The two other threads loop until stop
  // is set, so joining them any earlier would hang the test.
  for (std::size_t i = 0; i < 6; ++i) threads[i].join();
  stop = true;
  for (std::size_t i = 6; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(q.get_overview(1), "[]");
  EXPECT_EQ(q.queued_bytes(), 0u);
  // An id left as requested with no span behind it would be skipped by later reservations, so each
  // of the 2000 is probed.
  for (std::uint64_t h = 1; h <= 2000; ++h) {
    EXPECT_FALSE(q.is_requested(id_of(h))) << h;
    EXPECT_FALSE(q.has_block(id_of(h))) << h;
  }
}

}  // namespace
