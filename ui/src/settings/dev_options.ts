// The version row reveals the developer options at its fifth click.
export const DEV_CLICKS = 5;

export function nextDevClicks(clicks: number, revealed: boolean): { clicks: number; revealed: boolean } {
  if (revealed) return { clicks, revealed };
  const next = clicks + 1;
  return next >= DEV_CLICKS ? { clicks: DEV_CLICKS, revealed: true } : { clicks: next, revealed: false };
}
