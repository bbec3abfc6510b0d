// Asio's compiled part, built once here instead of inline in every file
// that includes Asio (BOOST_ASIO_SEPARATE_COMPILATION, set for every target
// by briva_deps).
#include <boost/asio/impl/src.hpp>
