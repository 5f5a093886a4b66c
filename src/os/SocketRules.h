// How sockets differ between the systems, where the program's socket code must know it.
#pragma once

namespace vestrel {

// A system error value of a socket call as a Windows Sockets error number (10054, 10061, ...): the
// value itself on Windows; 0 elsewhere, where the values are errno numbers, not those.
int WinsockErrorNumber(int systemValue);

// Whether a listener sets SO_REUSEADDR before binding. On Linux it lets a restart bind while old
// connections linger in TIME_WAIT (a port in use still fails); on Windows it would let a second
// program bind the same port, so it is not set there.
bool ListenerReusesAddress();

}  // namespace vestrel
