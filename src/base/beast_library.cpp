// Beast's compiled part, built once here (BOOST_BEAST_SEPARATE_COMPILATION,
// set for every target by briva_deps).
#include <boost/beast/src.hpp>
