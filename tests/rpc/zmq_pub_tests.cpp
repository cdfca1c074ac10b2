#include <gtest/gtest.h>
#include <zmq.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "answer_memory.h"
#include "net/zmq_utils.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/core_test_support.h"
#include "rpc/zmq_pub.h"
#include "rpc/zmq_server.h"
#include "support/answer_trims.h"
#include "support/chain_fixture.h"
#include "support/hex_text.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/python_server.h"

namespace {

using nodara::listener::zmq_pub;
using test_support::hex;

// A context with the server's two sockets of the publisher: the relay's end
// and an XPUB bound in-process, so a test plays the server thread itself.
struct pub_rig {
  pub_rig() {
    const int linger = 0;
    zmq_setsockopt(relay, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(xpub, ZMQ_LINGER, &linger, sizeof(linger));
    EXPECT_EQ(zmq_bind(relay, zmq_pub::relay_endpoint), 0);
    EXPECT_EQ(zmq_bind(xpub, "inproc://pub_test"), 0);
  }
  ~pub_rig() {
    pub.reset();
    zmq_close(relay);
    zmq_close(xpub);
    net::zmq::terminate_context(context);
  }
  pub_rig(const pub_rig&) = delete;
  pub_rig& operator=(const pub_rig&) = delete;

  // Relays what the producers put on the relay, until none is waiting.
  std::size_t relay_all() {
    std::size_t relayed = 0;
    zmq_pollitem_t item{relay, 0, ZMQ_POLLIN, 0};
    while (zmq_poll(&item, 1, 0) > 0) relayed += pub->relay_to_pub(relay, xpub) ? 1 : 0;
    return relayed;
  }

  void* context = zmq_ctx_new();
  void* relay = zmq_socket(context, ZMQ_PAIR);
  void* xpub = zmq_socket(context, ZMQ_XPUB);
  std::shared_ptr<zmq_pub> pub = std::make_shared<zmq_pub>(context);
};

std::string sub_message(char tag, const std::string& filter) { return std::string(1, tag) + filter; }

nodara::txpool_event event_of(const nodara::transaction& tx, bool valid) {
  nodara::txpool_event event;
  event.tx = tx;
  event.hash = nodara::get_transaction_hash(tx);
  event.blob_size = nodara::tx_to_blob(tx).size();
  event.weight = event.blob_size;
  event.res = valid;
  return event;
}

// What a chain event, a miner event and a pool batch put on the relay for
// the subscriptions made so far: 0 to 2, 0 or 1, 0 or 1 (the batch's signal).
std::vector<std::size_t> relay_counts(zmq_pub& pub, const nodara::block& b, const nodara::transaction& tx) {
  std::vector<std::size_t> counts;
  counts.push_back(pub.publish_chain_main(1, {&b, 1}));
  counts.push_back(pub.publish_miner_data(16, 2, crypto::hash{}, crypto::hash{}, 1, 0, 0, {}));
  counts.push_back(pub.send_txpool_add({event_of(tx, true)}));
  return counts;
}

TEST(ZmqPub, SubscriptionsChooseWhatIsBuilt) {
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
  fixture.add_blocks_until_spendable(0);
  const nodara::transaction tx = fixture.transfer(0, 1, 1000000000000);
  const nodara::block& b = fixture.top();

  struct step {
    const char* name;
    std::string message;
    bool valid;
    std::vector<std::size_t> counts;  // relayed after the step
  };
  const std::vector<step> steps{
      {"nothing subscribed", "", false, {0, 0, 0}},
      {"a topic followed by a colon", sub_message(1, "json-full-chain_main:"), false, {0, 0, 0}},
      {"no topic's prefix", sub_message(1, "json-fulx"), false, {0, 0, 0}},
      {"tag 2", sub_message(2, "json-full"), false, {0, 0, 0}},
      {"the minimal chain topic", sub_message(1, "json-minimal-chain_main"), true, {1, 0, 0}},
      {"every full topic", sub_message(1, "json-full"), true, {2, 1, 1}},
      {"the minimal chain topic again: counted twice", sub_message(1, "json-minimal-c"), true, {2, 1, 1}},
      {"unsubscribe every full topic", sub_message(0, "json-full"), true, {1, 0, 0}},
      {"unsubscribe them again: counts stay at 0", sub_message(0, "json-full"), true, {1, 0, 0}},
      {"the tag alone: every topic", sub_message(1, ""), true, {2, 1, 1}},
      {"the unsubscribing tag alone", sub_message(0, ""), true, {1, 0, 0}},
      {"the last of the minimal chain topic's two", sub_message(0, "json-minimal-chain_main"), true, {1, 0, 0}},
      {"and the first", sub_message(0, "json-minimal-chain_main"), true, {0, 0, 0}},
  };
  pub_rig rig;
  test_support::log_capture log;
  for (const step& s : steps) {
    SCOPED_TRACE(s.name);
    log.clear();
    EXPECT_EQ(rig.pub->sub_request(s.message), s.valid);
    EXPECT_EQ(log.contains("Invalid ZMQ/Sub message"), !s.valid);
    EXPECT_EQ(relay_counts(*rig.pub, b, tx), s.counts);
    rig.relay_all();
  }
  log.clear();
  rig.pub->sub_request(sub_message(2, "json-full"));
  EXPECT_TRUE(log.contains("Client subscribed to 1 chain topic(s), 1 miner topic(s) and 1 txpool topic(s)"));
}

// A SUB socket on the rig's XPUB, subscribed to `filters`; the rig's server
// side takes the subscriptions in.
struct subscriber {
  subscriber(pub_rig& rig, const std::vector<std::string>& filters) : socket(zmq_socket(rig.context, ZMQ_SUB)) {
    const int timeout = 20000;
    zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
    EXPECT_EQ(zmq_connect(socket, "inproc://pub_test"), 0);
    for (const std::string& f : filters) {
      zmq_setsockopt(socket, ZMQ_SUBSCRIBE, f.data(), f.size());
      const expect<std::string> message = net::zmq::receive(rig.xpub);
      EXPECT_TRUE(message.has_value());
      if (message) rig.pub->sub_request(*message);
    }
  }
  ~subscriber() { zmq_close(socket); }
  std::string next() {
    const expect<std::string> message = net::zmq::receive(socket);
    return message ? *message : "(none: " + message.error().message() + ")";
  }
  void* socket;
  subscriber(const subscriber&) = delete;
  subscriber& operator=(const subscriber&) = delete;
};

TEST(ZmqPub, PayloadsInTheirOrder) {
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
  fixture.add_blocks_until_spendable(0);
  const nodara::transaction tx = fixture.transfer(0, 1, 1000000000000);
  const std::uint64_t first = fixture.height() - 3;
  const std::vector<nodara::block> blocks{fixture.block_at(first), fixture.block_at(first + 1),
                                          fixture.block_at(first + 2)};
  pub_rig rig;
  subscriber sub(rig, {""});  // every topic

  EXPECT_EQ(rig.pub->publish_chain_main(first, {blocks.data(), blocks.size()}), 2u);
  EXPECT_EQ(rig.pub->publish_chain_main(first, {}), 0u);
  EXPECT_EQ(rig.pub->send_txpool_add({event_of(tx, false), event_of(tx, true)}), 1u);
  EXPECT_EQ(rig.pub->send_txpool_add({event_of(tx, false)}), 1u);
  nodara::difficulty_type two_64 = 1;
  two_64 <<= 64;
  EXPECT_EQ(rig.pub->publish_miner_data(16, 9, crypto::hash{}, crypto::hash{}, two_64, 300000, 12, {}), 1u);
  EXPECT_EQ(rig.relay_all(), 5u);  // two chain messages, two pool signals, the miner data

  std::vector<std::string> input;
  for (const nodara::block& b : blocks) input.push_back("block " + hex(nodara::block_to_blob(b)));
  input.push_back("tx " + hex(nodara::tx_to_blob(tx)));
  const std::vector<std::string> model = test_support::run_python_script_on_lines("json_object_model.py", input);
  ASSERT_EQ(model.size(), 4u);
  std::string ids;
  for (const nodara::block& b : blocks) ids += (ids.empty() ? "\"" : ",\"") + hex(nodara::get_block_hash(b)) + "\"";
  const std::string zero(64, '0');
  const std::string tx_id = hex(nodara::get_transaction_hash(tx));
  const std::string blob_size = std::to_string(nodara::tx_to_blob(tx).size());
  const std::vector<std::string> expected{
      "json-full-chain_main:[" + model[0] + "," + model[1] + "," + model[2] + "]",
      "json-minimal-chain_main:{\"first_height\":" + std::to_string(first) + ",\"first_prev_id\":\"" +
          hex(blocks[0].prev_id) + "\",\"ids\":[" + ids + "]}",
      "json-full-txpool_add:[" + model[3] + "]",
      "json-minimal-txpool_add:[{\"id\":\"" + tx_id + "\",\"blob_size\":" + blob_size + ",\"weight\":" + blob_size +
          ",\"fee\":" + std::to_string(tx.rct_signatures.txnFee) + "}]",
      "json-full-txpool_add:[]",
      "json-minimal-txpool_add:[]",
      "json-full-miner_data:{\"major_version\":16,\"height\":9,\"prev_id\":\"" + zero + "\",\"seed_hash\":\"" + zero +
          "\",\"difficulty\":\"0x10000000000000000\",\"median_weight\":300000,\"already_generated_coins\":12,"
          "\"tx_backlog\":[]}",
  };
  for (const std::string& message : expected) EXPECT_EQ(sub.next(), message);
}

// The blocks of a sync's batch joining the chain make one large message,
// built by the producer and copied by the server's thread for the
// subscribers, each on its own arena: both halves start the giving back of
// its memory, and a message of one block starts none.
TEST(ZmqPub, ALargeMessageStartsTheGivingBackOnBothSidesOfTheRelay) {
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
  fixture.add_blocks(1);
  pub_rig rig;
  subscriber sub(rig, {"json-full-chain_main"});
  const std::vector<nodara::block> one{fixture.top()};
  ASSERT_EQ(rig.pub->publish_chain_main(1, {one.data(), one.size()}), 1u);
  ASSERT_EQ(rig.relay_all(), 1u);
  const std::size_t block_bytes = sub.next().size();
  // Twice what holds the large size: the topic is written once a message.
  const std::vector<nodara::block> many(2 * lattis::LARGE_ANSWER_BYTES / block_bytes, fixture.top());

  for (const std::vector<nodara::block>* blocks : {&many, &one}) {
    SCOPED_TRACE(blocks->size());
    const bool large = blocks == &many;
    test_support::answer_trims trims;
    ASSERT_EQ(rig.pub->publish_chain_main(1, {blocks->data(), blocks->size()}), 1u);
    EXPECT_EQ(trims.given_back_after_quiet(), large) << "the producer's half";
    ASSERT_EQ(rig.relay_all(), 1u);
    EXPECT_EQ(trims.given_back_after_quiet(), large) << "the server thread's half";
    EXPECT_EQ(sub.next().size() >= lattis::LARGE_ANSWER_BYTES, large);
  }
}

TEST(ZmqPub, RelayStepsAndAPublisherThatIsGone) {
  pub_rig rig;
  test_support::log_capture log;
  // A relay of the test's own, to put any bytes on it.
  void* relay = zmq_socket(rig.context, ZMQ_PAIR);
  void* producer = zmq_socket(rig.context, ZMQ_PAIR);
  ASSERT_EQ(zmq_bind(relay, "inproc://raw_relay"), 0);
  ASSERT_EQ(zmq_connect(producer, "inproc://raw_relay"), 0);
  // A signal without a batch publishes nothing.
  EXPECT_EQ(zmq_send(producer, "tx_signal", 9, 0), 9);
  EXPECT_FALSE(rig.pub->relay_to_pub(relay, rig.xpub));
  // Nine other bytes are a message to forward as it is.
  EXPECT_EQ(zmq_send(producer, "tx_signaL", 9, 0), 9);
  EXPECT_TRUE(rig.pub->relay_to_pub(relay, rig.xpub));
  EXPECT_TRUE(log.contains("Sent chain_main ZMQ/Pub"));
  // Nothing waiting: a failed receive, logged.
  EXPECT_FALSE(rig.pub->relay_to_pub(relay, rig.xpub));
  EXPECT_TRUE(log.contains("Error relaying ZMQ/Pub: "));
  const int linger = 0;
  zmq_setsockopt(producer, ZMQ_LINGER, &linger, sizeof(linger));
  zmq_close(producer);
  zmq_close(relay);

  const zmq_pub::chain_main chain{rig.pub};
  const zmq_pub::miner_data miner{rig.pub};
  const zmq_pub::txpool_add pool{rig.pub};
  rig.pub.reset();
  log.clear();
  chain(1, {});
  miner(16, 1, crypto::hash{}, crypto::hash{}, 1, 0, 0, {});
  pool({nodara::txpool_event{}});
  EXPECT_EQ(log.count("Unable to send ZMQ/Pub - ZMQ server destroyed"), 3u);
}

// Producers on many threads while the server thread relays and subscribers
// come and go: every message published reaches a subscriber whole, and the
// server ends cleanly when stopped in the middle of it.
TEST(ZmqPubConcurrency, ProducersSubscribersAndTheServerThread) {
  struct no_requests final : nodara::rpc::RpcHandler {
    lattis::byte_slice handle(std::string&&) override { return lattis::byte_slice{std::string("{}")}; }
  } handler;
  nodara::rpc::ZmqServer server(handler, false);
  ASSERT_NE(server.init_rpc("127.0.0.1", ""), nullptr);
  const std::vector<std::string> endpoints{"tcp://127.0.0.1:*"};
  std::shared_ptr<zmq_pub> pub = server.init_pub({endpoints.data(), endpoints.size()});
  ASSERT_NE(pub, nullptr);
  const zmq_pub::chain_main chain{pub};
  const zmq_pub::txpool_add pool{pub};
  const std::string endpoint = server.pub_endpoint();
  pub.reset();
  server.run();

  std::atomic<bool> done{false};
  std::vector<std::thread> producers;
  // Stops and joins the producers however the test leaves, so that a failed
  // assertion reports itself instead of ending the run on a joinable thread.
  struct producers_joined {
    std::atomic<bool>& done;
    std::vector<std::thread>& threads;
    ~producers_joined() {
      done = true;
      for (std::thread& p : threads)
        if (p.joinable()) p.join();
    }
  } joined{done, producers};
  for (int t = 0; t < 6; ++t) {
    producers.emplace_back([&, t] {
      // A block of each producer's own: hashing caches ids inside it, as the
      // chain's blocks do on the one thread that adds them.
      const nodara::block b{};
      while (!done.load()) {
        if (t % 2 == 0)
          chain(static_cast<std::uint64_t>(t), {&b, 1});
        else
          pool({nodara::txpool_event{}});
        std::this_thread::yield();
      }
    });
  }
  void* context = zmq_ctx_new();
  std::size_t received = 0;
  for (int round = 0; round < 20; ++round) {
    void* sub = zmq_socket(context, ZMQ_SUB);
    const int timeout = 20000;
    zmq_setsockopt(sub, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
    const char* filter = round % 2 == 0 ? "json-minimal" : "json-full-txpool";
    zmq_setsockopt(sub, ZMQ_SUBSCRIBE, filter, std::strlen(filter));
    ASSERT_EQ(zmq_connect(sub, endpoint.c_str()), 0);
    for (int i = 0; i < 5; ++i) {
      const expect<std::string> message = net::zmq::receive(sub);
      ASSERT_TRUE(message.has_value()) << message.error().message();
      EXPECT_EQ(message->rfind(filter, 0), 0u) << *message;
      EXPECT_NE(message->find(':'), std::string::npos);
      ++received;
    }
    const int linger = 0;
    zmq_setsockopt(sub, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_close(sub);
  }
  server.stop();
  done = true;
  for (std::thread& p : producers) p.join();
  zmq_ctx_term(context);
  EXPECT_EQ(received, 100u);
}

}  // namespace

namespace {

// Feeds one of the fixture's blocks to the core as a peer's new block.
void give_block(nodara::core& core, const test_support::chain_fixture& fixture, std::uint64_t height) {
  nodara::block_verification_context bvc;
  nodara::pool_supplement supplement;
  for (const nodara::transaction& tx : fixture.block_txs(height))
    supplement.txs_by_txid.emplace(nodara::get_transaction_hash(tx), std::make_pair(tx, nodara::tx_to_blob(tx)));
  core.handle_single_incoming_block(fixture.block_blob(height), nullptr, bvc, supplement);
  ASSERT_FALSE(bvc.m_verification_failed) << test_support::describe(bvc);
}

std::string minimal_chain(const test_support::chain_fixture& fixture, std::uint64_t height) {
  return "json-minimal-chain_main:{\"first_height\":" + std::to_string(height) + ",\"first_prev_id\":\"" +
         hex(fixture.block_at(height).prev_id) + "\",\"ids\":[\"" +
         hex(nodara::get_block_hash(fixture.block_at(height))) + "\"]}";
}

std::string miner_data_start(const test_support::chain_fixture& fixture) {
  return "json-full-miner_data:{\"major_version\":16,\"height\":" + std::to_string(fixture.height()) +
         ",\"prev_id\":\"" + hex(fixture.top_id()) + "\",";
}

// A subscriber process on a node's publisher: new blocks, a switch to a
// longer chain and a pool transaction, each as the chain reports them.
TEST(ZmqPub, ASubscriberSeesBlocksSwitchesAndPoolTransactions) {
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
  fixture.add_blocks_until_spendable(0);
  core_test::core_harness h;
  ASSERT_TRUE(h.start({}, &fixture.options()));
  core_test::sync_core(*h.core, fixture, 1, fixture.height());

  struct no_requests final : nodara::rpc::RpcHandler {
    lattis::byte_slice handle(std::string&&) override { return lattis::byte_slice{std::string("{}")}; }
  } handler;
  test_support::log_capture log;
  std::unique_ptr<test_support::chain_fixture> fork_after;
  {
    nodara::rpc::ZmqServer server(handler, false);
    ASSERT_NE(server.init_rpc("127.0.0.1", ""), nullptr);
    const std::vector<std::string> endpoints{"tcp://127.0.0.1:*"};
    std::shared_ptr<zmq_pub> pub = server.init_pub({endpoints.data(), endpoints.size()});
    ASSERT_NE(pub, nullptr);
    nodara::Blockchain& chain = h.core->get_blockchain_storage();
    chain.set_txpool_notify(zmq_pub::txpool_add{pub});
    chain.add_block_notify(zmq_pub::chain_main{pub});
    chain.add_miner_notify(zmq_pub::miner_data{pub});
    pub.reset();
    server.run();

    test_support::python_server sub("zmq_sub_client.py " + server.pub_endpoint() +
                                    " 6 json-minimal-chain_main json-full-miner_data json-minimal-txpool_add");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto subscriptions = [&log] { return log.count("Client subscribed"); };
    while (subscriptions() < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(subscriptions(), 3u);

    std::vector<std::string> expected;
    // A new block: the next template's data, then the block.
    fixture.add_block();
    give_block(*h.core, fixture, fixture.height() - 1);
    expected.push_back(miner_data_start(fixture));
    expected.push_back(minimal_chain(fixture, fixture.height() - 1));

    // A longer chain from the block below the top: the miner data once, then
    // each block of the new chain in ascending order.
    fork_after = std::make_unique<test_support::chain_fixture>(fixture.fork_at(fixture.height() - 1));
    test_support::chain_fixture& fork = *fork_after;
    fork.add_blocks(2, 1);
    give_block(*h.core, fork, fork.height() - 2);
    give_block(*h.core, fork, fork.height() - 1);
    expected.push_back(miner_data_start(fork));
    expected.push_back(minimal_chain(fork, fork.height() - 2));
    expected.push_back(minimal_chain(fork, fork.height() - 1));

    const nodara::transaction tx = fork.transfer(0, 1, 1000000000000);
    nodara::tx_verification_context tvc{};
    ASSERT_TRUE(h.core->handle_incoming_tx(nodara::tx_to_blob(tx), tvc, nodara::relay_method::fluff, false));
    expected.push_back("json-minimal-txpool_add:[{\"id\":\"" + hex(nodara::get_transaction_hash(tx)) + "\",");

    const std::vector<std::string> lines = sub.finish();
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(lines[i].rfind("MSG " + expected[i], 0), 0u) << lines[i].substr(0, 300) << "\n" << expected[i];
    server.stop();
  }
  // The chain keeps the callbacks; the publisher is gone with its server.
  test_support::chain_fixture& longer = *fork_after;
  longer.add_block();
  give_block(*h.core, longer, longer.height() - 1);
  EXPECT_TRUE(log.contains("Unable to send ZMQ/Pub - ZMQ server destroyed"));
}

}  // namespace
