// Debounced automatic saving of a mode page's working copy, the save-state
// tracker and the page-wide registry of saves in flight.
import { ref, type Ref } from "vue";

export const AUTO_SAVE_DELAY_MS = 1000;

export type SaveState = "idle" | "saving" | "saved" | "failed";
export type SaveKind = "full" | "reduced";

/// The save in flight for each preset id, so other parts of the interface
/// can wait for it before they change the same preset.
export const pendingPresetSaves = new Map<string, Promise<void>>();

export interface SaveTimers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}
const realTimers: SaveTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface SaveRun {
  presetId: string;
  /// The signature this save is for.
  signature: string;
  /// The load generation the save began in.
  loadGeneration: number;
  /// To be called as soon as the vendor accepted the update, before the
  /// runtime is synchronised.
  updated(): void;
}

export interface SavePipelineOptions {
  signature(): string;
  presetId(): string | null;
  locked(): boolean;
  /// A page may refuse to schedule (invalid values); a pending save is then
  /// cancelled.
  canSchedule?(): boolean;
  /// Runs one save; throwing counts as a failure.
  save(kind: SaveKind, run: SaveRun): Promise<void>;
  /// After a save whose update was accepted.
  saved?(presetId: string): void;
  /// True when the working copy is no longer the page's own (a record shared
  /// with another part, filled there for another preset): a save then
  /// reloads it through `reload` and sends nothing, and the unmount flush is
  /// skipped.
  stale?(): boolean;
  reload?(): void;
  timers?: SaveTimers;
  now?(): number;
}

export interface SavePipeline {
  state: Ref<SaveState>;
  savedAt: Ref<number | null>;
  loading: Ref<boolean>;
  loadGeneration(): number;
  baseline(): string | null;
  /// Rebuilds the working copy: stops the timer, marks loading, runs
  /// `rebuild`, waits for `settle` (one render) and records the baseline.
  load(rebuild: () => void, settle?: () => Promise<void>, samePreset?: boolean): Promise<void>;
  /// The working copy may have changed.
  changed(): void;
  hasPendingTimer(): boolean;
  cancelTimer(): void;
  saving(): boolean;
  /// Save now (the retry button).
  retrySave(): Promise<void>;
  /// Waits for the save in flight, then runs a pending automatic save at once.
  flushPendingAutoSave(): Promise<void>;
  /// The page goes away: a pending save still runs, after the one in flight.
  unmountFlush(): Promise<void>;
  /// After a save whose answer the page took into the working copy.
  setBaseline(signature: string): void;
  /// The vendor accepted `run` and answered with the stored preset: the
  /// working copy is rebuilt from it by `rebuild` (and `settle`, one render),
  /// unless the host edited it after the save began or the page moved on to
  /// another preset meanwhile; then the working copy stays as it is. True
  /// when it was rebuilt.
  adopt(run: SaveRun, rebuild: () => void, settle?: () => Promise<void>): Promise<boolean>;
}

export function createSavePipeline(o: SavePipelineOptions): SavePipeline {
  const timers = o.timers ?? realTimers;
  const now = o.now ?? Date.now;
  const state = ref<SaveState>("idle");
  const savedAt = ref<number | null>(null);
  const loading = ref(false);
  let generation = 0;
  let base: string | null = null;
  let timer: unknown = null;
  let timerSignature: string | null = null;
  let inFlight: Promise<void> | null = null;
  // The baseline the save in flight leaves: its own signature, or the
  // rebuilt working copy's when the answer was taken in.
  let rebuiltBase: string | null = null;

  function cancelTimer() {
    if (timer !== null) timers.clear(timer);
    timer = null;
    timerSignature = null;
  }

  function schedule() {
    cancelTimer();
    timerSignature = o.signature();
    timer = timers.set(fire, AUTO_SAVE_DELAY_MS);
  }

  function fire() {
    timer = null;
    const scheduledFor = timerSignature;
    timerSignature = null;
    if (!o.presetId() || loading.value) return;
    if (inFlight || o.signature() !== scheduledFor) {
      schedule();
      return;
    }
    void run();
  }

  async function run(): Promise<void> {
    const presetId = o.presetId();
    if (!presetId || inFlight) return;
    if (o.stale?.()) {
      o.reload?.();
      return;
    }
    const signature = o.signature();
    const kind: SaveKind = o.locked() ? "reduced" : "full";
    const runGeneration = generation;
    let updated = false;
    rebuiltBase = null;
    state.value = "saving";
    const op = (async () => {
      try {
        await o.save(kind, { presetId, signature, loadGeneration: runGeneration, updated: () => (updated = true) });
      } catch (error) {
        console.warn("[save] the save failed:", error);
      }
    })();
    inFlight = op;
    pendingPresetSaves.set(presetId, op);
    await op;
    if (pendingPresetSaves.get(presetId) === op) pendingPresetSaves.delete(presetId);
    inFlight = null;
    // The baseline belongs to the working copy loaded now: a save that began
    // before another preset was loaded leaves it alone.
    const sameCopy = o.presetId() === presetId && generation === runGeneration;
    if (updated) {
      if (sameCopy) base = rebuiltBase ?? signature;
      o.saved?.(presetId);
    }
    rebuiltBase = null;
    if (o.presetId() === presetId) {
      state.value = updated ? "saved" : "failed";
      if (updated) savedAt.value = now();
    }
    // Edits made while the save ran get their own save; a failure waits for
    // the next change or the retry.
    if (sameCopy && o.signature() !== signature && o.signature() !== base) changed();
  }

  async function adopt(run: SaveRun, rebuild: () => void, settle?: () => Promise<void>): Promise<boolean> {
    if (o.presetId() !== run.presetId || generation !== run.loadGeneration) return false;
    // Edits made after the save began win over the answer.
    if (o.signature() !== run.signature) return false;
    cancelTimer();
    loading.value = true;
    try {
      rebuild();
      if (settle) await settle();
    } finally {
      // A preset loaded meanwhile keeps the page loading until it is done.
      if (generation === run.loadGeneration) loading.value = false;
    }
    if (generation !== run.loadGeneration) return false;
    rebuiltBase = o.signature();
    base = rebuiltBase;
    return true;
  }

  function changed() {
    if (loading.value) return;
    if (o.canSchedule && !o.canSchedule()) {
      cancelTimer();
      return;
    }
    if (o.signature() === base) {
      cancelTimer();
      return;
    }
    schedule();
  }

  async function waitInFlight() {
    if (inFlight) await inFlight.catch(() => {});
  }

  return {
    state,
    savedAt,
    loading,
    loadGeneration: () => generation,
    baseline: () => base,
    async load(rebuild, settle, samePreset = false) {
      cancelTimer();
      generation += 1;
      loading.value = true;
      if (!samePreset) {
        state.value = "idle";
        savedAt.value = null;
      }
      try {
        rebuild();
        if (settle) await settle();
      } finally {
        base = o.signature();
        loading.value = false;
      }
    },
    changed,
    hasPendingTimer: () => timer !== null,
    cancelTimer,
    saving: () => inFlight !== null,
    async retrySave() {
      cancelTimer();
      await waitInFlight();
      await run();
    },
    async flushPendingAutoSave() {
      await waitInFlight();
      if (timer === null) return;
      cancelTimer();
      await run();
    },
    async unmountFlush() {
      if (timer === null) return;
      cancelTimer();
      await waitInFlight();
      if (o.stale?.()) return;
      if (o.signature() !== base) await run();
    },
    setBaseline(signature) {
      base = signature;
    },
    adopt,
  };
}
