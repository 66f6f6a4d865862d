// Native events that arrive many times a second (a busy room sends about a
// hundred runtime events and fifty avatar candidates a second), gathered and
// handed over together once per animation frame: the page updates once per
// frame instead of once per event, and none is dropped. A page whose frames
// have stopped (hidden or minimised) still gets them within `lateMs`. Work
// nothing on screen waits for (bookkeeping in storage) passes `frames`
// false and is handed over once per `lateMs`.

export interface FrameBatch<T> {
  add(item: T): void;
  /// Hands over what is gathered now.
  flush(): void;
  /// Drops what is gathered.
  clear(): void;
  /// Hands over what is gathered and takes no more timers.
  dispose(): void;
}

export function frameBatch<T>(handOver: (items: T[]) => void, lateMs = 250, frames = true): FrameBatch<T> {
  let items: T[] = [];
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let disposed = false;
  const stopTimers = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    frame = timer = null;
  };
  const flush = () => {
    stopTimers();
    const taken = items;
    items = [];
    if (taken.length) handOver(taken);
  };
  return {
    add(item) {
      items.push(item);
      if (disposed) return flush();
      if (timer !== null) return;
      timer = setTimeout(flush, lateMs);
      if (frames && typeof requestAnimationFrame === "function") frame = requestAnimationFrame(flush);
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
