#include "d/d.hpp"
