#include "a/a.hpp"
#include "core/x.hpp"
