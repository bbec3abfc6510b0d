// Asio's TLS layer, compiled once (see asio_library.cpp).
#include <boost/asio/ssl/impl/src.hpp>
