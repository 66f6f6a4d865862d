// Ending the open vendor session from the collection controls: the current
// round first, then the session, each step bounded in time.
import { vendorRequest } from "../api/client";

export const STEP_LIMIT_MS = 6000;

export interface StepOutcome {
  ok: boolean;
  error?: string;
  // Untyped: the step's answer as the vendor sent it, passed on to the caller unread.
  data?: any;
}

/// The step's answer, or a failure once `limitMs` has passed.
export async function bounded<T extends StepOutcome>(step: Promise<T>, limitMs: number): Promise<StepOutcome> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<StepOutcome>((resolve) => {
    timer = setTimeout(() => resolve({ ok: false, error: `timed out after ${limitMs}ms` }), limitMs);
  });
  try {
    return await Promise.race([step.catch((e) => ({ ok: false, error: e instanceof Error ? e.message : String(e) })), late]);
  } finally {
    clearTimeout(timer);
  }
}

export interface SessionEnder {
  endRound(sessionId: string): Promise<StepOutcome>;
  endSession(sessionId: string): Promise<StepOutcome>;
}

async function post(path: string): Promise<StepOutcome> {
  const reply = await vendorRequest(path, { method: "POST", body: {} });
  return reply.success ? { ok: true, data: reply.data } : { ok: false, error: reply.error ?? reply.message };
}

/// Over the request client, with the signed-in account's token.
export function vendorSessionEnder(): SessionEnder {
  const id = (s: string) => encodeURIComponent(s);
  return {
    endRound: (sessionId) => post(`/rounds/session/${id(sessionId)}/end-current`),
    endSession: (sessionId) => post(`/sessions/${id(sessionId)}/end`),
  };
}
