// The page's one Web Audio context, made on first use, for the sounds the
// panels synthesise themselves (no sound files).

let context: AudioContext | null = null;

/// The shared context, resumed; null where the page has no Web Audio.
export function audioContext(): AudioContext | null {
  const Context = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  if (!Context) return null;
  context ??= new Context();
  void context.resume?.();
  return context;
}
