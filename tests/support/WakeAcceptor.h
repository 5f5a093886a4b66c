// Ends the blocking accept of a server of the tests' own on this PC's IPv4 loopback: one
// connection of its own, so the accept returns and the server's loop sees its stop flag.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vestrel::test {

inline void WakeAcceptor(unsigned short port) {
  boost::system::error_code ignored;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket wake(io);
  wake.connect({boost::asio::ip::address_v4::loopback(), port}, ignored);
}

}  // namespace vestrel::test
