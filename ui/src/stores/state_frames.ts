// Changes the page draws that do not come with a runtime state (a round's
// gift records loaded every few seconds, the clocks' ticks) each cost a
// frame or a timer task of their own. In a busy room the container takes a
// state every `STATE_SPACING_MS`: such a change waits for the next state it
// takes and is made in that state's frame, at most `STATE_JOIN_MS` later;
// with no state coming it goes on at once.

/// How often at most the container takes the runtime's states while they
/// come: a busy room's deck, which costs a frame of several milliseconds
/// for each state it draws, is drawn four times a second.
export const STATE_SPACING_MS = 250;
/// How long a change waits for the next state at most: one spacing, so
/// that it comes with a state rather than in a frame of its own.
export const STATE_JOIN_MS = STATE_SPACING_MS;
/// A change waits when a state came within this long before it.
export const STATE_BUSY_MS = 1000;

let lastState = -Infinity;
let waiting: (() => void)[] = [];
const listeners = new Set<() => void>();
let timer: ReturnType<typeof setTimeout> | null = null;

function release() {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  const taken = waiting;
  waiting = [];
  for (const go of taken) go();
}

/// The container took a runtime state, for the frame being made.
export function stateTaken() {
  lastState = Date.now();
  if (waiting.length) release();
  for (const listener of listeners) listener();
}

/// Calls `listener` each time the container takes a state, in that call;
/// answers the function that stops it.
export function onStateTaken(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/// Settles as the container takes its next state (so what the caller
/// changes then is drawn in that state's frame), after `STATE_JOIN_MS`
/// without one, or at once while no state comes.
export function nextStateFrame(): Promise<void> {
  if (Date.now() - lastState >= STATE_BUSY_MS) return Promise.resolve();
  return new Promise((resolve) => {
    waiting.push(resolve);
    if (timer === null) timer = setTimeout(release, STATE_JOIN_MS);
  });
}
