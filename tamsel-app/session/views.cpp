// The picture cache's signal lives with its interface.
#include "session/views.hpp"
