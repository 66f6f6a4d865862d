// The steps a panel's operations are made of: a failed step throws its
// own text, which the operation shows as it is.

/// A failed step: its text is shown as it is.
export class StepError extends Error {}

export const fail = (text: string): never => {
  throw new StepError(text);
};
