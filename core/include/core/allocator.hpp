#pragma once
// Process-wide allocator settings, applied once at start-up.

namespace zelto {

/// Tunes the C allocator for this program's load: the runtime writes large
/// JSON trees of small nodes several times a second (a busy round's state
/// lists every gift) and frees them at once. With glibc's fast bins those
/// freed nodes pile up and are consolidated again and again by the next
/// large requests, which made a round of 50,000 gifts six times slower than
/// one of 40,000; without fast bins the cost stays in proportion to the
/// work. Call it first thing in `main`; elsewhere than glibc it does nothing.
void tune_allocator();

}  // namespace zelto
