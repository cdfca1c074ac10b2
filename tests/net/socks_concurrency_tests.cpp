// The client's completions and the timeout close share one strand: with the
// event loop on several threads and timers expiring while replies arrive,
// every attempt still ends exactly once, with a socket or an error, and the
// waiting thread (not the loop's) receives it through the future. A second
// end of one attempt would throw on the loop's thread and end the program.
// Beside the attempts whose timer races the replies, each round has one whose
// timer cannot expire first (it must connect) and one whose proxy never
// answers (its timer must end it with an error), so both paths run every time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "clock_seam_timer.h"
#include "net/socks.h"
#include "net/socks_scripted_proxy.h"
#include "support/seeded_random.h"

namespace {

using boost::asio::ip::tcp;

TEST(SocksClientConcurrency, TimeoutsRaceRepliesOnAThreadPool) {
  auto rng = test_support::seeded_rng("SocksClientConcurrency.TimeoutsRaceRepliesOnAThreadPool");
  boost::asio::io_context loop;
  auto work = boost::asio::make_work_guard(loop);
  std::vector<std::thread> pool;
  for (int i = 0; i < 3; ++i) pool.emplace_back([&] { loop.run(); });

  enum class outcome { either, socket, error };
  const std::vector<test_support::exchange> answers = {{3, "0500"}, {10, "05000001" "7f0000011f90"}};
  // The proxy waits for more than the greeting and so never answers it.
  const std::vector<test_support::exchange> silence = {{1000, ""}};
  for (int attempt = 0; attempt < 24; ++attempt) {
    const outcome expected = attempt % 4 == 1 ? outcome::socket : attempt % 4 == 3 ? outcome::error : outcome::either;
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    test_support::scripted_proxy proxy(expected == outcome::error ? silence : answers);
    net::socks::endpoint settings(proxy.endpoint());
    settings.version = net::socks::version::socks5;
    lattis::steady_timer timer(loop);
    const int timeout_us = std::uniform_int_distribution<int>(0, 3000)(rng);
    timer.expires_after(expected == outcome::socket ? std::chrono::microseconds(std::chrono::minutes(10))
                                                    : std::chrono::microseconds(timeout_us));
    auto result = net::socks::connector{std::make_shared<net::socks::endpoint>(settings)}("1.2.3.4", "80", timer);
    ASSERT_EQ(result.wait_for(boost::chrono::seconds(20)), boost::future_status::ready);
    try {
      tcp::socket socket = result.get();
      EXPECT_TRUE(socket.is_open());
      EXPECT_NE(expected, outcome::error) << "connected through a proxy that never answered";
    } catch (const boost::system::system_error& failure) {
      EXPECT_TRUE(failure.code());
      EXPECT_NE(expected, outcome::socket) << "failed with a timer that had not expired: " << failure.what();
    }
    timer.cancel();
  }
  work.reset();
  for (std::thread& thread : pool) thread.join();
}

}  // namespace
