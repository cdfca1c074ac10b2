/*
 * Tests the map of live connections that a protocol handler config keeps, using test connections
 * that count closes, sends and callbacks. Connections register themselves, are then reached by id
 * or by a walk over all of them, and leave the map when closed or destroyed. Throughout, the tests
 * check that an operation holds a pin on a connection only while it runs, since a leftover pin
 * would show in pins(). The concurrency test repeats these operations from several threads while
 * connections come and go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "net/ludra_message_writer.h"
#include "ludra_test_connection.h"
#include "support/seeded_random.h"

namespace {

using namespace ludra_test;
using lattis::ludra::LUDRA_ERROR_CONNECTION_DESTROYED;
using lattis::ludra::LUDRA_ERROR_CONNECTION_NOT_FOUND;
using lattis::ludra::LUDRA_OK;

lattis::byte_slice notify_message() { return lattis::ludra::message_writer().finalize_notify(2002); }

struct LudraConnectionMap : ::testing::Test {
  LudraConnectionMap() { config.install_commands_handler(&events); }

  // A started connection: registered in the map.
  test_connection& open(bool incoming = false) {
    // Each connection has its own allocation, so references returned by earlier calls stay valid
    // when the vector grows.
    connections.push_back(std::make_unique<test_connection>(config, io, incoming));
    connections.back()->handler->register_connection();
    return *connections.back();
  }

  std::size_t visited_count() {
    std::size_t visited = 0;
    // The comma expression counts the visit and returns true, because false would end the walk.
    config.foreach_connection([&](test_context&) { return ++visited, true; });
    return visited;
  }

  // Members are destroyed in reverse order: connections, then the config, then the recorder that
  // both report to, and the io context last.
  boost::asio::io_context io;
  recording_commands_handler events;
  config_type config;
  std::vector<std::unique_ptr<test_connection>> connections;  // destroyed before the config
};

TEST_F(LudraConnectionMap, DefaultsOfAServer) {
  config_type fresh;
  EXPECT_EQ(fresh.initial_packet_limit, 262144u);
  EXPECT_EQ(fresh.packet_limit, 100000000u);
  EXPECT_EQ(fresh.invoke_timeout_ms, 0u);
  EXPECT_EQ(fresh.commands_handler, nullptr);
  test_connection c(fresh, io);
  EXPECT_EQ(c.handler->max_packet_size(), 262144u);
}

TEST_F(LudraConnectionMap, UnknownIdsChangeNothing) {
  test_connection& known = open();
  const auto unknown = boost::uuids::random_generator()();
  EXPECT_EQ(config.send(notify_message(), unknown), 0);
  EXPECT_FALSE(config.close(unknown));
  EXPECT_FALSE(config.request_callback(unknown));
  bool called = false;
  EXPECT_FALSE(config.for_connection(unknown, [&](test_context&) { return called = true; }));
  EXPECT_FALSE(called);
  // The made-up non-null value is never dereferenced; it shows that a failed pin sets the output
  // to null instead of leaving it alone.
  lattis::ludra::async_protocol_handler<test_context>* handler = reinterpret_cast<handler_type*>(1);
  EXPECT_EQ(config.pin_connection(unknown, handler), LUDRA_ERROR_CONNECTION_NOT_FOUND);
  EXPECT_EQ(handler, nullptr);
  EXPECT_EQ(known.sent_count(), 0u);
  EXPECT_EQ(known.closes, 0);
  EXPECT_EQ(known.callbacks_requested, 0);
  EXPECT_EQ(visited_count(), 1u);
}

TEST_F(LudraConnectionMap, OperationsByIdPinOnlyWhileTheyRun) {
  test_connection& c = open();
  EXPECT_EQ(events.opened, 1);

  EXPECT_EQ(config.send(notify_message(), c.id()), 1);
  EXPECT_EQ(c.sent_count(), 1u);
  EXPECT_EQ(c.pins(), 0);

  EXPECT_TRUE(config.request_callback(c.id()));
  EXPECT_EQ(c.callbacks_requested, 1);
  EXPECT_EQ(c.pins(), 0);

  // The pin count is read inside the callback, where it must be one, and again after the call,
  // where it must be back to zero.
  int pins_inside = 0;
  EXPECT_TRUE(config.for_connection(c.id(), [&](test_context& context) {
    pins_inside = c.pins();
    return &context == &c.context;
  }));
  EXPECT_EQ(pins_inside, 1);
  EXPECT_FALSE(config.for_connection(c.id(), [](test_context&) { return false; })) << "the callback's result";
  EXPECT_EQ(c.pins(), 0);

  // A callback that throws still releases its pin.
  EXPECT_THROW(config.for_connection(c.id(), [](test_context&) -> bool { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(c.pins(), 0);

  // Here the pin passes to the caller, who has to give it back with finish_outer_call(); the
  // operations above release theirs themselves.
  handler_type* pinned = nullptr;
  ASSERT_EQ(config.pin_connection(c.id(), pinned), LUDRA_OK);
  EXPECT_EQ(pinned, c.handler.get());
  EXPECT_EQ(c.handler->wait_count(), 1u);
  pinned->finish_outer_call();
  EXPECT_EQ(c.pins(), 0);
}

// The id leaves the map with the close request, although the connection object still exists in the
// fixture. A second close or a send by the same id therefore finds nothing.
TEST_F(LudraConnectionMap, CloseForgetsTheIdAtOnce) {
  test_connection& c = open();
  EXPECT_TRUE(config.close(c.id()));
  EXPECT_EQ(c.closes, 1);
  EXPECT_EQ(c.waited_closes, 0);
  EXPECT_EQ(c.handler->close_requests(), 1u);
  EXPECT_EQ(c.pins(), 0);
  EXPECT_FALSE(config.close(c.id())) << "no longer in the map";
  EXPECT_EQ(config.send(notify_message(), c.id()), 0);
  EXPECT_EQ(visited_count(), 0u);

  test_connection& stopping = open();
  // The second argument asks for a close that waits; the plain call above left waited_closes at
  // zero.
  EXPECT_TRUE(config.close(stopping.id(), true));
  EXPECT_EQ(stopping.waited_closes, 1);
}

TEST_F(LudraConnectionMap, ConnectionsGoingAwayCannotBePinned) {
  test_connection& dying = open();
  test_connection& alive = open();
  // The dying connection is still in the map, so pinning it reports DESTROYED and not NOT_FOUND.
  // Callers that only see success or failure treat both alike.
  dying.begin_teardown();
  handler_type* handler = nullptr;
  EXPECT_EQ(config.pin_connection(dying.id(), handler), LUDRA_ERROR_CONNECTION_DESTROYED);
  EXPECT_EQ(config.send(notify_message(), dying.id()), 0);
  EXPECT_FALSE(config.close(dying.id()));
  EXPECT_EQ(dying.closes, 0);
  std::vector<const test_context*> visited;
  // A connection that cannot be pinned is skipped without ending the walk, so the result is still
  // true.
  EXPECT_TRUE(config.foreach_connection([&](test_context& context) { return visited.push_back(&context), true; }));
  EXPECT_EQ(visited, std::vector<const test_context*>{&alive.context});
  EXPECT_EQ(alive.pins(), 0);
}

TEST_F(LudraConnectionMap, RegisteringAndDyingReportTheConnection) {
  test_connection& c = open();
  EXPECT_EQ(events.opened, 1);
  c.handler->register_connection();  // only once
  EXPECT_EQ(events.opened, 1);
  // Destroying a registered connection takes it out of the map and reports the close once.
  connections.clear();
  EXPECT_EQ(events.closed, 1);
  EXPECT_EQ(visited_count(), 0u);

  // A handler whose connection never started leaves without a report.
  { test_connection never_started(config, io); }
  EXPECT_EQ(events.closed, 1);
}

TEST_F(LudraConnectionMap, ForeachVisitsEachOnceAndReleasesAll) {
  // With an empty map the callback is never called and the walk counts as completed.
  EXPECT_TRUE(config.foreach_connection([](test_context&) -> bool {
    ADD_FAILURE() << "no connection to visit";
    return true;
  }));
  for (int i = 0; i < 5; ++i) open();
  std::set<const test_context*> seen;
  // insert() gives false for an address already seen, so a second visit to a connection would end
  // the walk and fail the test.
  EXPECT_TRUE(config.foreach_connection([&](test_context& context) { return seen.insert(&context).second; }));
  EXPECT_EQ(seen.size(), 5u);

  std::size_t visited = 0;
  // The first visit gives 1 < 2 and goes on, the second gives 2 < 2 and stops, so three of the
  // five are never visited. Their pins must be released as well.
  EXPECT_FALSE(config.foreach_connection([&](test_context&) { return ++visited < 2; }));
  EXPECT_EQ(visited, 2u) << "stops at the first false";
  for (const auto& c : connections) EXPECT_EQ(c->pins(), 0);
}

// Callbacks send to, look up and close the very connection being visited. The walk must therefore
// neither block these calls nor lose its place when entries leave the map.
TEST_F(LudraConnectionMap, ForeachCallbacksMayUseTheMap) {
  for (int i = 0; i < 4; ++i) open();
  std::size_t visited = 0;
  EXPECT_TRUE(config.foreach_connection([&](test_context& context) {
    ++visited;
    EXPECT_EQ(config.send(notify_message(), context.m_connection_id), 1);
    EXPECT_TRUE(config.for_connection(context.m_connection_id, [](test_context&) { return true; }));
    EXPECT_TRUE(config.close(context.m_connection_id));
    return true;
  }));
  EXPECT_EQ(visited, 4u);
  EXPECT_EQ(visited_count(), 0u);
  for (const auto& c : connections) {
    EXPECT_EQ(c->sent_count(), 1u);
    EXPECT_EQ(c->closes, 1);
    EXPECT_EQ(c->pins(), 0);
  }
}

TEST_F(LudraConnectionMap, DeleteConnectionsClosesSomeOfOneDirection) {
  for (int i = 0; i < 3; ++i) open(true);
  for (int i = 0; i < 2; ++i) open(false);
  // Which two of the three incoming connections are closed is left open, so the test adds up their
  // closes instead of naming them.
  config.delete_connections(2, true);
  int incoming_closed = 0;
  for (const auto& c : connections) {
    EXPECT_EQ(c->pins(), 0);
    if (c->context.m_is_income) {
      incoming_closed += c->closes;
      if (c->closes) {
        EXPECT_EQ(c->handler->close_requests(), 1u);
      }
    } else {
      EXPECT_EQ(c->closes, 0) << "outgoing connections stay";
    }
  }
  EXPECT_EQ(incoming_closed, 2);
  // Five connections less two leave one incoming and two outgoing. Asking for ten outgoing ones
  // then closes just those two, and asking for zero closes none.
  EXPECT_EQ(visited_count(), 3u);

  config.delete_connections(10, false);  // more than there are
  for (const auto& c : connections)
    if (!c->context.m_is_income) {
      EXPECT_EQ(c->closes, 1);
    }
  EXPECT_EQ(visited_count(), 1u);
  config.delete_connections(0, true);
  EXPECT_EQ(visited_count(), 1u);
}

// Counts how often the destroy function ran, and for which handler.
std::vector<const void*> destroyed;
// Only the address is noted and nothing is deleted, because the handlers in the test are local
// variables.
void note_destroyed(lattis::ludra::ludra_commands_handler<test_context>* handler) { destroyed.push_back(handler); }

// Passing a destroy function hands the handler over to the config. It runs when the handler is
// replaced, as for first, or when the config ends, as for third; second came without one and is
// left alone.
TEST(LudraHandlerConfig, OwnedCommandsHandlersAreDestroyedOnce) {
  destroyed.clear();
  recording_commands_handler first, second, third;
  {
    config_type config;
    config.install_commands_handler(&first, &note_destroyed);
    config.install_commands_handler(&second);  // replaces an owned one: destroyed
    EXPECT_EQ(destroyed, std::vector<const void*>{&first});
    config.install_commands_handler(&third, &note_destroyed);  // the unowned one is not
    EXPECT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(config.commands_handler, &third);
  }
  EXPECT_EQ(destroyed, (std::vector<const void*>{&first, &third})) << "the last one goes with the config";
}

// Connections start and die while other threads walk, send to, close and
// call back connections by id; every pin taken must be released, and no
// handler may be used after it is gone.
TEST(LudraConnectionMapConcurrency, PinsKeepConnectionsAliveWhileTheyAreUsed) {
  boost::asio::io_context io;
  recording_commands_handler events;
  config_type config;
  config.install_commands_handler(&events);
  std::atomic<bool> stop{false};
  std::mutex ids_lock;
  std::vector<boost::uuids::uuid> ids;  // ever registered, guarded by ids_lock
  const std::uint64_t seed = test_support::test_seed("LudraConnectionMapConcurrency");

  auto churn = [&](unsigned salt) {
    // A generator per thread avoids sharing its state. Churners use seed + 0 to 2 and users seed +
    // 100 to 102, so no two threads draw the same sequence.
    std::mt19937_64 rng(seed + salt);
    for (int round = 0; round < 150; ++round) {
      auto c = std::make_unique<test_connection>(config, io, rng() % 2 == 0);
      c->handler->register_connection();
      {
        std::lock_guard<std::mutex> lock(ids_lock);
        // The id stays in the list after its connection dies at the end of the round, so users
        // also pick ids that are no longer in the map.
        ids.push_back(c->id());
      }
      if (rng() % 3 == 0) std::this_thread::yield();
    }
  };
  auto use = [&](unsigned salt) {
    std::mt19937_64 rng(seed + 100 + salt);
    while (!stop) {
      boost::uuids::uuid id{};
      {
        std::lock_guard<std::mutex> lock(ids_lock);
        if (!ids.empty()) id = ids[rng() % ids.size()];
      }
      switch (rng() % 5) {
        case 0: config.send(notify_message(), id); break;
        case 1: config.close(id); break;
        case 2: config.request_callback(id); break;
        // The callbacks read the context on purpose: the pin has to keep it alive while its owner
        // may be destroying it.
        case 3: config.for_connection(id, [](test_context& c) { return c.traffic().recv_cnt == 0; }); break;
        default: config.foreach_connection([](test_context& c) { return c.traffic().send_cnt == 0; }); break;
      }
      if (rng() % 50 == 0) config.delete_connections(1, rng() % 2 == 0);
    }
  };
  std::vector<std::thread> users;
  for (unsigned i = 0; i < 3; ++i) users.emplace_back(use, i);
  std::vector<std::thread> churners;
  for (unsigned i = 0; i < 3; ++i) churners.emplace_back(churn, i);
  // Churners finish before the users are told to stop, so connections are in use for the whole
  // time they come and go.
  for (auto& t : churners) t.join();
  stop = true;
  for (auto& t : users) t.join();

  // Three churners with 150 rounds each make 450 connections. Each is reported closed once,
  // whether or not a user had closed it before it was destroyed.
  EXPECT_EQ(events.opened, 450);
  EXPECT_EQ(events.closed, 450);
  std::size_t left = 0;
  config.foreach_connection([&](test_context&) { return ++left, true; });
  EXPECT_EQ(left, 0u);
}

}  // namespace
