// The tests' held ports (ReservedPort.h, TakenPort.h): their Asio code compiled once.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/ReservedPort.h"
#include "support/TakenPort.h"

namespace vestrel::test {

struct TReservedPort::TImpl {
  // Declared before Socket, which is built on it and must be destroyed first.
  boost::asio::io_context Io;
  boost::asio::ip::tcp::socket Socket{Io};
};

TReservedPort::TReservedPort() : FImpl(std::make_unique<TImpl>()) {
  FImpl->Socket.open(boost::asio::ip::tcp::v4());
  // Set before bind, because Linux weighs the option on both sockets when the second one binds.
  FImpl->Socket.set_option(boost::asio::socket_base::reuse_address(true));
  FImpl->Socket.bind({boost::asio::ip::address_v4::any(), 0});
}

TReservedPort::~TReservedPort() = default;

unsigned short TReservedPort::Port() const { return FImpl->Socket.local_endpoint().port(); }

struct TTakenPort::TImpl {
  // This acceptor constructor opens, binds and listens in one step and throws on failure; with
  // port 0 the system picks the number.
  TImpl(const std::string& address, unsigned short port) : Acceptor(Io, {boost::asio::ip::make_address(address), port}) {}
  boost::asio::io_context Io;
  boost::asio::ip::tcp::acceptor Acceptor;
};

TTakenPort::TTakenPort(const std::string& address, unsigned short port)
    : FImpl(std::make_unique<TImpl>(address, port)) {}

TTakenPort::~TTakenPort() = default;

unsigned short TTakenPort::Port() const { return FImpl->Acceptor.local_endpoint().port(); }

unsigned short ClosedLoopbackPort() {
  // Destroyed on return, after the port is read, so the caller gets a number whose listener is
  // already closed.
  TTakenPort taken("127.0.0.1", 0);
  return taken.Port();
}

}  // namespace vestrel::test
