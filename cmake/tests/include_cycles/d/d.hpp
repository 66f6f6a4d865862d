  #  include "a/a.hpp"
