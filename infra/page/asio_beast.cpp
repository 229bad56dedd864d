// Asio and Beast, compiled once for the whole program (the separate-
// compilation switches are set for every user of zor_device_agent).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
