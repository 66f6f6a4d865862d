// The cycle a -> b -> c -> a; d only leads into it, and the test under a/tests/ does not count.
#include "b/b.hpp"
