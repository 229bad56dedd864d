// Asio and Beast, compiled once for the whole program (the separate-
// compilation switches are set for every user of zor_asio_beast).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
