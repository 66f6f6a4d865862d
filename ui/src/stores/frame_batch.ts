// Native events that arrive many times a second (a busy room sends about a
// hundred runtime events and fifty avatar candidates a second), gathered and
// handed over together once per animation frame: the page updates once per
// frame instead of once per event, and none is dropped. A page whose frames
// have stopped (hidden or minimised) still gets them within `lateMs`. Work
// nothing on screen waits for (bookkeeping in storage) passes `frames`
// false and is handed over once per `lateMs`. With `spacingMs`, what comes
// within that long of the last hand-over waits until it has passed: a
// batch the page draws at great cost is drawn at most that often.

export interface FrameBatch<T> {
  add(item: T): void;
  /// Hands over what is gathered now.
  flush(): void;
  /// Drops what is gathered.
  clear(): void;
  /// Hands over what is gathered and takes no more timers.
  dispose(): void;
}

export function frameBatch<T>(handOver: (items: T[]) => void, lateMs = 250, frames = true, spacingMs = 0): FrameBatch<T> {
  let items: T[] = [];
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let spacer: ReturnType<typeof setTimeout> | null = null;
  let handedAt = -Infinity;
  let disposed = false;
  const stopTimers = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    if (spacer !== null) clearTimeout(spacer);
    frame = timer = spacer = null;
  };
  const flush = () => {
    stopTimers();
    const taken = items;
    items = [];
    if (!taken.length) return;
    handedAt = Date.now();
    handOver(taken);
  };
  const schedule = () => {
    spacer = null;
    timer = setTimeout(flush, lateMs);
    if (frames && typeof requestAnimationFrame === "function") frame = requestAnimationFrame(flush);
  };
  return {
    add(item) {
      items.push(item);
      if (disposed) return flush();
      if (timer !== null || spacer !== null) return;
      const wait = handedAt + spacingMs - Date.now();
      if (wait > 0) spacer = setTimeout(schedule, wait);
      else schedule();
    },
    flush,
    clear() {
      stopTimers();
      items = [];
    },
    dispose() {
      disposed = true;
      flush();
    },
  };
}
