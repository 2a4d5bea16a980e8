// Runs one task on an io_context until that task ends, whatever else the
// context holds (a client's pooled connections keep it busy for ever).
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace launcher_lib::testing {

template <class T>
T run_task(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { value.emplace(co_await std::move(task)); },
      [&](std::exception_ptr failure) {
        error = failure;
        done = true;
      });
  io.restart();
  while (!done)
    if (io.run_one() == 0) throw std::logic_error("run_task: the task can no longer progress");
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void run_task(boost::asio::io_context& io, boost::asio::awaitable<void> task) {
  std::exception_ptr error;
  bool done = false;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr failure) {
    error = failure;
    done = true;
  });
  io.restart();
  while (!done)
    if (io.run_one() == 0) throw std::logic_error("run_task: the task can no longer progress");
  if (error) std::rethrow_exception(error);
}

}  // namespace launcher_lib::testing
