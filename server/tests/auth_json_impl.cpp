// Boost.JSON's implementation for auth tests built without the server library.
#include <boost/json/src.hpp>
