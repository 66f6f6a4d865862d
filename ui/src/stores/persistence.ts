// Writes the persisted fields of a store as one JSON text, only when one of
// them changed, at most once per debounce period.
import { watch, type WatchStopHandle } from "vue";

export interface PersistOptions {
  key: string;
  fields: readonly string[];
  storage: Storage | undefined;
  debounceMs?: number;
  /// What a field is written as (the field's value when absent).
  serialize?: (field: string, value: unknown) => unknown;
  /// Write once soon even when nothing changed (the stored text is out of date).
  rewrite?: boolean;
}

export function readPersisted(storage: Storage | undefined, key: string): Record<string, unknown> | null {
  try {
    const text = storage?.getItem(key);
    if (!text) return null;
    const value = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

export interface Persister {
  /// Writes a pending change now.
  flush(): void;
  stop(): void;
}

// Untyped: a Pinia store's state, whose fields differ per store; only the named fields are read and written.
export function persistFields(state: Record<string, any>, options: PersistOptions): Persister {
  const debounceMs = options.debounceMs ?? 250;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let lastText: string | null = null;

  const snapshotText = () => {
    const out: Record<string, unknown> = {};
    for (const field of options.fields)
      out[field] = options.serialize ? options.serialize(field, state[field]) : state[field];
    return JSON.stringify(out);
  };
  lastText = options.rewrite ? null : snapshotText();

  const write = () => {
    timer = null;
    const text = snapshotText();
    if (text === lastText) return;
    lastText = text;
    try {
      options.storage?.setItem(options.key, text);
    } catch {
      // Storage that cannot be written is skipped.
    }
  };
  const schedule = () => {
    if (timer === null) timer = setTimeout(write, debounceMs);
  };
  if (options.rewrite) schedule();
  const stops: WatchStopHandle[] = options.fields.map((field) =>
    watch(() => state[field], schedule, { deep: true, flush: "sync" }),
  );
  const flush = () => {
    if (timer === null) return;
    clearTimeout(timer);
    write();
  };
  // A change still waiting out the debounce is written before the page goes
  // (a reload or the window closing right after signing in, say).
  const target = typeof window === "undefined" ? undefined : window;
  target?.addEventListener("pagehide", flush);
  return {
    flush() {
      if (timer !== null) clearTimeout(timer);
      write();
    },
    stop() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      target?.removeEventListener("pagehide", flush);
      stops.forEach((s) => s());
    },
  };
}
