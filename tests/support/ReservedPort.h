// A port the system chose, held for a program the test starts: bound (not listening) with
// SO_REUSEADDR, so no other socket takes it meanwhile, yet the program's listener, which sets
// SO_REUSEADDR too, can bind and listen on it (Linux semantics).
#pragma once

#include <boost/asio.hpp>

namespace vestrel::test {

class TReservedPort {
 public:
  TReservedPort() : FSocket(FIo) {
    FSocket.open(boost::asio::ip::tcp::v4());
    FSocket.set_option(boost::asio::socket_base::reuse_address(true));
    FSocket.bind({boost::asio::ip::address_v4::any(), 0});
  }
  unsigned short Port() const { return FSocket.local_endpoint().port(); }

 private:
  boost::asio::io_context FIo;
  boost::asio::ip::tcp::socket FSocket;
};

}  // namespace vestrel::test
