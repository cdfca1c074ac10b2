// The process-wide output distribution cache, driven by a scripted chain
// whose blocks and outputs each test writes down. Every answer and every
// range the cache asks the chain for is compared with an independent model
// (tests/models/output_distribution_model.py) given the same script.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rpc/rpc_handler.h"
#include "support/hex_text.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

using nodara::rpc::RpcHandler;

// A chain of block ids with the outputs each block holds, per amount. The
// provider follows the chain's rule: running totals from the from height
// (start height = from, base = the total below it); nothing for a range past
// the top. Amount 7 answers one entry too many, so that trimming shows.
class scripted_chain {
 public:
  // Each member takes the lock for itself, since in the concurrency test one thread changes the
  // chain while others read it.
  void push(const crypto::hash& id, std::uint64_t ringct, std::uint64_t other) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_blocks.push_back({id, ringct, other});
  }
  // The chain must hold a block: pop_back on an empty vector is undefined. The scripts and the
  // miner thread below pop no more than they have pushed.
  void pop() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_blocks.pop_back();
  }
  std::uint64_t height() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_blocks.size();
  }

  // Throws for a height at or above the present one. run_script writes that down as "error", and
  // the concurrent callers take it as a block popped in between.
  crypto::hash hash_at(std::uint64_t height) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (height >= m_blocks.size()) throw std::out_of_range("no block at " + std::to_string(height));
    return m_blocks[height].id;
  }

  // Adds up the outputs from block 0, since both the base and the totals count from there. With
  // blocks of 3, 0 and 5 outputs and the range 2 to 2, the base becomes 3 after block 1 and the
  // one value is 8.
  bool provide(std::uint64_t amount, std::uint64_t from, std::uint64_t to, std::uint64_t& start,
               std::vector<std::uint64_t>& values, std::uint64_t& base) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Noted before the range is checked, so a range the chain refuses still counts as asked for,
    // as in "calls=0:5:40".
    m_calls.push_back(std::to_string(amount) + ":" + std::to_string(from) + ":" + std::to_string(to));
    if (to >= m_blocks.size() || to < from) return false;
    start = from;
    base = 0;
    values.clear();
    std::uint64_t total = 0;
    for (std::uint64_t h = 0; h <= to; ++h) {
      total += amount == 0 ? m_blocks[h].ringct : m_blocks[h].other;
      // True at the last block below the range. For a range from 0 it is never true, and the base
      // stays 0.
      if (h + 1 == from) base = total;
      if (h >= from) values.push_back(total);
    }
    // back() is valid here, because the range check above leaves at least one block in the range.
    if (amount == 7) values.push_back(values.back() + 1);
    return true;
  }

  // Empties the list as it returns it, so each call gives the ranges asked for since the last one.
  std::vector<std::string> take_calls() {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::exchange(m_calls, {});
  }

  // One call through the cache, at the chain's present height.
  std::optional<nodara::rpc::output_distribution_data> ask(std::uint64_t amount, std::uint64_t from,
                                                            std::uint64_t to, bool cumulative) {
    // The height is read first and its lock given up before the cache runs; the two callbacks then
    // lock for themselves. Holding the lock across the call would block on the same mutex, and so
    // the chain may change between these steps.
    return RpcHandler::get_output_distribution(
        [this](std::uint64_t a, std::uint64_t f, std::uint64_t t, std::uint64_t& s, std::vector<std::uint64_t>& d,
               std::uint64_t& b) { return provide(a, f, t, s, d, b); },
        amount, from, to, [this](std::uint64_t h) { return hash_at(h); }, cumulative, height());
  }

 private:
  struct scripted_block {
    crypto::hash id;
    std::uint64_t ringct;
    std::uint64_t other;  // of every amount but 0
  };
  // Mutable so that the const readers can lock it too.
  mutable std::mutex m_lock;
  std::vector<scripted_block> m_blocks;
  std::vector<std::string> m_calls;
};

// Puts n in the first eight bytes, lowest byte first: 258 gives 2, 1, 0 and so on. Different
// numbers therefore give different ids, and a test replaces a block by pushing a number it has not
// used yet.
crypto::hash id_of(std::uint64_t n) {
  crypto::hash h{};
  for (std::size_t i = 0; i < 8; ++i) h.data[i] = static_cast<char>(n >> (8 * i));
  h.data[31] = 1;  // never the zero hash
  return h;
}

// Runs `script` against a fresh cache: the same lines the model reads.
std::vector<std::string> run_script(const std::vector<std::string>& script) {
  // The cache outlives a test, and its entry would otherwise answer the first request of the next
  // script.
  RpcHandler::reset_output_distribution_cache_for_test();
  scripted_chain chain;
  std::vector<std::string> out;
  for (const std::string& line : script) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "push") {
      std::string id;
      std::uint64_t ringct = 0, other = 0;
      in >> id >> ringct >> other;
      chain.push(test_support::from_hex<crypto::hash>(id), ringct, other);
    } else if (word == "pop") {
      chain.pop();
    } else if (word == "ask") {
      std::uint64_t amount = 0, from = 0, to = 0, cumulative = 0;
      in >> amount >> from >> to >> cumulative;
      std::string shown;
      try {
        const auto got = chain.ask(amount, from, to, cumulative == 1);
        if (!got) {
          // A refused range and an exception are kept apart as "none" and "error", as the model
          // must tell them apart too.
          shown = "none";
        } else {
          // The result is the start height, the base and then the values. For thirty blocks of two
          // outputs, "ask 0 5 29 1" gives "5 10 12 14" and so on.
          shown = std::to_string(got->start_height) + " " + std::to_string(got->base);
          for (std::uint64_t v : got->distribution) shown += " " + std::to_string(v);
        }
      } catch (const std::out_of_range&) {
        shown = "error";
      }
      std::string calls;
      // Collected after the try block, so the ranges are shown for a request that threw as well.
      for (const std::string& call : chain.take_calls()) calls += (calls.empty() ? "" : ",") + call;
      // Only an "ask" adds a line, so the n-th line of the output belongs to the n-th request of
      // the script, not to its n-th line.
      out.push_back("calls=" + calls + " result=" + shown);
    }
  }
  return out;
}

std::vector<std::string> model(const std::vector<std::string>& script) {
  return test_support::run_python_script_on_lines("output_distribution_model.py", script);
}

// A script line that adds block `n` with the given outputs.
std::string push(std::uint64_t n, std::uint64_t ringct = 2, std::uint64_t other = 1) {
  // The id goes into the script as hex, so the model and run_script see the same blocks, and equal
  // numbers mean the same block to both.
  return "push " + test_support::hex(id_of(n)) + " " + std::to_string(ringct) + " " + std::to_string(other);
}

std::vector<std::string> chain_of(std::uint64_t blocks) {
  std::vector<std::string> script;
  // Block n stands at height n, so a replacement needs a number outside this range, such as the
  // 100 or 200 used below.
  for (std::uint64_t n = 0; n < blocks; ++n) script.push_back(push(n));
  return script;
}

// Lets a scenario be written as a chain followed by its steps. The left side is taken by value, so
// the lines are added to a copy and the operands stay as they were.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(OutputDistributionCache, EachScenarioAsksTheChainForWhatTheModelAsksFor) {
  // The rows are worked out by hand. With 5 to 29 stored and block 29 replaced, ten entries are
  // dropped, 5 to 19 stay and 20 to 29 are fetched. Replacing twelve blocks changes 18 to 29,
  // which reaches into the part that would stay, so 5 to 29 is fetched whole. A range of 25 to 29
  // has fewer than ten entries and nothing to keep.
  const struct {
    const char* name;
    std::vector<std::string> script;
    std::vector<std::string> calls;  // the ranges fetched by each "ask", as the cache should
  } rows[] = {
      {"a repeat is a hit", chain_of(30) + std::vector<std::string>{"ask 0 5 29 1", "ask 0 5 29 1", "ask 0 5 29 0"},
       {"calls=0:5:29", "calls=", "calls="}},
      {"growth fetches only the new blocks",
       chain_of(30) + std::vector<std::string>{"ask 0 5 29 1", push(30), push(31), "ask 0 5 31 1"},
       {"calls=0:5:29", "calls=0:30:31"}},
      {"a replaced top rolls back ten blocks",
       chain_of(30) + std::vector<std::string>{"ask 0 5 29 1", "pop", push(100, 9), "ask 0 5 29 0", "ask 0 5 29 0",
                                               "ask 0 5 29 1"},
       {"calls=0:5:29", "calls=0:20:29", "calls=", "calls="}},
      {"a deeper reorganisation computes afresh",
       chain_of(30) + std::vector<std::string>{"ask 0 5 29 1", "pop", "pop", "pop", "pop", "pop", "pop", "pop",
                                               "pop", "pop", "pop", "pop", "pop"} +
           std::vector<std::string>{push(200), push(201), push(202), push(203), push(204), push(205), push(206),
                                    push(207), push(208), push(209), push(210), push(211), "ask 0 5 29 1"},
       {"calls=0:5:29", "calls=0:5:29"}},
      {"a range under ten blocks has no roll-back point",
       chain_of(30) + std::vector<std::string>{"ask 0 25 29 1", "pop", push(100), "ask 0 25 29 1"},
       {"calls=0:25:29", "calls=0:25:29"}},
      {"a shorter request replaces the entry",
       chain_of(30) + std::vector<std::string>{"ask 0 5 29 1", "ask 0 5 12 1", "ask 0 5 12 1"},
       {"calls=0:5:29", "calls=0:5:12", "calls="}},
      {"other amounts never use the entry",
       chain_of(30) + std::vector<std::string>{"ask 0 5 29 1", "ask 1 5 29 1", "ask 1 5 29 1", "ask 0 5 29 1"},
       {"calls=0:5:29", "calls=1:5:29", "calls=1:5:29", "calls="}},
      {"a surplus entry is cut off before storing",
       chain_of(30) + std::vector<std::string>{"ask 7 0 9 1", "ask 7 3 9 0"}, {"calls=7:0:9", "calls=7:3:9"}},
      {"a shrunken chain cannot hit", chain_of(30) + std::vector<std::string>{"ask 0 5 29 1", "pop", "ask 0 5 29 1"},
       {"calls=0:5:29", "calls=0:20:29"}},
      {"a range past the top fails and stores nothing",
       chain_of(30) + std::vector<std::string>{"ask 0 5 40 1", "ask 0 5 29 1", "ask 0 5 29 1"},
       {"calls=0:5:40", "calls=0:5:29", "calls="}},
      {"from above to fails", chain_of(30) + std::vector<std::string>{"ask 0 20 10 1"}, {"calls=0:20:10"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::string> ours = run_script(row.script);
    // Compares ranges and results with the model; the check below holds the ranges against the
    // written rows too, so a mistake shared by the cache and the model would still show there.
    EXPECT_EQ(ours, model(row.script));
    // Guards the indexing below: a row must list one entry for each "ask" in its script.
    ASSERT_EQ(ours.size(), row.calls.size());
    // Cuts the line at its first space, which leaves the "calls=" part, as the ranges themselves
    // hold no space.
    for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i].substr(0, ours[i].find(' ')), row.calls[i]);
  }
}

TEST(OutputDistributionCache, PerBlockCountsAreTheDifferencesOfTheRunningTotals) {
  RpcHandler::reset_output_distribution_cache_for_test();
  scripted_chain chain;
  // Holds zeros and one large count, so the running total stands still at some blocks and jumps at
  // another.
  const std::uint64_t outputs[] = {3, 0, 5, 1, 128, 2, 7, 0, 1, 4, 9, 2};
  for (std::uint64_t n = 0; n < std::size(outputs); ++n) chain.push(id_of(n), outputs[n], 0);
  // Blocks 2 to 11 are ten entries. The base is 3 + 0 = 3, the totals run 8, 9, 137 and on, and
  // the counts taken from them are 5, 1, 128 and on.
  const auto totals = chain.ask(0, 2, 11, true);
  const auto counts = chain.ask(0, 2, 11, false);  // served from the cache
  ASSERT_TRUE(totals && counts);
  // One range for two answers: the second request must be worked out from the stored totals.
  EXPECT_EQ(chain.take_calls().size(), 1u);
  EXPECT_EQ(totals->base, outputs[0] + outputs[1]);
  ASSERT_EQ(counts->distribution.size(), 10u);
  // Starting from the base and adding the ten counts, 159, must reach the last running total, 162.
  // This ties the two forms of the answer together.
  std::uint64_t sum = counts->base;
  for (std::size_t i = 0; i < counts->distribution.size(); ++i) {
    EXPECT_EQ(counts->distribution[i], outputs[i + 2]);
    sum += counts->distribution[i];
  }
  EXPECT_EQ(sum, totals->distribution.back());
  // The entry stays cumulative.
  EXPECT_EQ(chain.ask(0, 2, 11, true)->distribution, totals->distribution);
}

// The chain's own answer shorter than its range: the cache's roll-back then
// finds too few entries, which is the node's own inconsistency, said at the
// default log rules, and the call answers nothing.
TEST(OutputDistributionCache, AnEntryShorterThanItsRangeIsSaidAndNotRolledBack) {
  RpcHandler::reset_output_distribution_cache_for_test();
  // Both lambdas use the test's own state: hash_at holds `top` by reference, so assigning to it
  // later changes the id of block 29 without building a chain.
  crypto::hash top = id_of(29);
  // Gives three values whatever the range, where 5 to 29 would need 25, and still reports success.
  const auto short_answer = [](std::uint64_t, std::uint64_t from, std::uint64_t, std::uint64_t& start,
                               std::vector<std::uint64_t>& values, std::uint64_t& base) {
    start = from;
    base = 0;
    values = {1, 2, 3};
    return true;
  };
  // Blocks below 29 keep their ids, so the later change looks like a replaced top with the same
  // chain beneath it, which is the case that rolls back.
  const auto hash_at = [&top](std::uint64_t height) { return height == 29 ? top : id_of(height); };
  // The short answer is accepted and stored here; the mismatch comes to light only when ten
  // entries have to be cut from the three.
  ASSERT_TRUE(RpcHandler::get_output_distribution(short_answer, 0, 5, 29, hash_at, true, 30));
  top = id_of(1000);  // the top replaced: the entry is rolled back ten blocks
  // Created after the first call and before the second, so the message it holds comes from the
  // roll-back.
  test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
  EXPECT_FALSE(RpcHandler::get_output_distribution(short_answer, 0, 5, 29, hash_at, true, 30));
  EXPECT_TRUE(log.contains("Cached distribution size does not match cached bounds")) << log.text();
}

TEST(OutputDistributionCache, RandomGrowthAndReorganisationsFollowTheModel) {
  // The script is drawn in full before anything runs, so the cache and the model are given exactly
  // the same steps.
  std::mt19937_64 rng = test_support::seeded_rng("OutputDistributionCache.RandomGrowthAndReorganisations");
  std::vector<std::string> script;
  std::uint64_t height = 0, next_id = 0;
  for (int step = 0; step < 400; ++step) {
    const unsigned what = rng() % 10;
    // Four steps in ten add a block, two reorganise and four ask. Below three blocks the chain
    // just grows, so a reorganisation has a block to leave standing and the fixed start of 2 lies
    // within the chain.
    if (what < 4 || height < 3) {
      script.push_back(push(next_id++, rng() % 5, rng() % 3));
      ++height;
    } else if (what < 6) {
      // A reorganisation of 1 to 14 blocks.
      const std::uint64_t depth = std::min<std::uint64_t>(1 + rng() % 14, height - 1);
      // At most height - 1 blocks are popped, so the chain is never emptied, and as many are
      // pushed again, so `height` needs no change. Depths of 1 to 14 fall on both sides of the
      // ten-block roll-back. next_id only rises, so a new block never has the id of an old one.
      for (std::uint64_t i = 0; i < depth; ++i) script.push_back("pop");
      for (std::uint64_t i = 0; i < depth; ++i) script.push_back(push(next_id++, rng() % 5, rng() % 3));
    } else {
      // Three requests in four are for amount 0, the one that is stored. The rest use 1 to 7,
      // where 7 brings the surplus entry.
      const std::uint64_t amount = rng() % 4 == 0 ? 1 + rng() % 7 : 0;
      // Two requests in three start at 2, so that they often meet an entry with the same start;
      // the others start anywhere up to the top.
      const std::uint64_t from = rng() % 3 == 0 ? rng() % height : 2;
      // Mostly the present top. Otherwise anything from 0 to height + 1, which takes in ranges
      // past the top and ranges that end before they start.
      const std::uint64_t to = rng() % 4 == 0 ? rng() % (height + 2) : height - 1;
      script.push_back("ask " + std::to_string(amount) + " " + std::to_string(from) + " " + std::to_string(to) + " " +
                       std::to_string(rng() % 2));
    }
  }
  EXPECT_EQ(run_script(script), model(script));
}

// One thread changes the chain while four ask through the shared cache. As all blocks hold the
// same numbers of outputs, the right answer depends on the range alone, and can be checked without
// knowing which blocks the chain had at that moment.
TEST(OutputDistributionConcurrency, CallersWhileBlocksAreAddedAndPopped) {
  RpcHandler::reset_output_distribution_cache_for_test();
  scripted_chain chain;
  for (std::uint64_t n = 0; n < 40; ++n) chain.push(id_of(n), 2, 1);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> answered{0};
  std::thread miner([&] {
    // Starts well above the 40 ids already used, and each push takes a new number, so a replaced
    // block always has another id.
    std::uint64_t next = 1000;
    for (int round = 0; round < 2000; ++round) {
      chain.push(id_of(next++), 2, 1);
      if (round % 3 == 0) {
        // Between this pop and the next push the chain is one block short, so a caller that has
        // just read the height may ask for a block that is gone.
        chain.pop();
        chain.push(id_of(next++), 2, 1);
      }
    }
    stop = true;
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value, as the loop goes on changing it while the threads run; the rest is
    // shared by reference and outlives the threads, which are joined below.
    callers.emplace_back([&, t] {
      // Each caller goes on until the miner is done and it has made at least 50 attempts, so there
      // are requests even if the miner finishes before a caller gets going.
      for (int calls = 0; !stop || calls < 50; ++calls) {
        try {
          const std::uint64_t top = chain.height() - 1;
          // Callers 0 to 2 ask for amount 0 and share the stored entry, while caller 3 asks for
          // amount 1, which is not stored. Callers 0 and 2 want running totals, 1 and 3 the counts
          // per block.
          const auto got = chain.ask(t == 3 ? 1 : 0, 5, top, t % 2 == 0);
          // The chain may have lost its top since the height was read, and then refuses the range;
          // that is no failure here.
          if (!got) continue;
          // Every block holds two RingCT outputs and one other: whatever
          // the chain did meanwhile, the answer is that of one chain.
          const std::uint64_t per_block = t == 3 ? 1 : 2;
          ASSERT_EQ(got->start_height, 5u);
          ASSERT_EQ(got->base, 5 * per_block);
          ASSERT_EQ(got->distribution.size(), top - 4);
          // Entry i is the block at height i + 5, with i + 6 blocks up to and including it: the
          // first running total for amount 0 is 6 * 2 = 12, and the first count is 2.
          for (std::size_t i = 0; i < got->distribution.size(); ++i)
            ASSERT_EQ(got->distribution[i], t % 2 == 0 ? (i + 6) * per_block : per_block);
          ++answered;
        } catch (const std::out_of_range&) {
          // A block popped between the height and the look-up.
        }
      }
    });
  }
  // The miner is joined first because it sets `stop`, which the callers wait for before they end.
  miner.join();
  for (std::thread& t : callers) t.join();
  // Refused and interrupted requests are skipped above, so without this the test could pass with
  // no answer checked.
  EXPECT_GT(answered.load(), 0u);
}
