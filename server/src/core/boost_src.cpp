// Header-only Boost.JSON and Boost.URL are compiled once, here.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
