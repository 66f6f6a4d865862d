// The steps a panel's operations are made of: a failed step throws its
// own text, which the operation shows as it is. One operation runs at a
// time.
import type { Ref } from "vue";

/// A failed step: its text is shown as it is.
export class StepError extends Error {}

export const fail = (text: string): never => {
  throw new StepError(text);
};

/// The text a failed operation shows: its step's, else the error's own; ""
/// when it has none (the operation then shows its fallback).
export function failureText(error: unknown): string {
  return error instanceof StepError ? error.message : error instanceof Error ? error.message : "";
}

/// Runs `body` as the operation `op` under `running`, which names it while
/// it runs; while another runs it is refused (false). A failure is handed
/// to `failed` with its text.
export async function runOperation<Op>(running: Ref<Op | null>, op: Op, body: () => Promise<void>, failed: (text: string) => void): Promise<boolean> {
  if (running.value !== null) return false;
  running.value = op;
  try {
    await body();
  } catch (error) {
    failed(failureText(error));
  } finally {
    running.value = null;
  }
  return true;
}
