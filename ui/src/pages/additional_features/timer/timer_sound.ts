// The countdown's end sound, played in the page for the host to try: our own
// beeps made with Web Audio, no sound file.
import { END_SOUND, endSoundBeeps } from "./timer_config";
import { audioContext } from "../kit/web_audio";

/// Plays the end sound at `volume` (0..100); false where the page has no
/// Web Audio.
export function playEndSound(volume: number): boolean {
  const context = audioContext();
  if (!context) return false;
  const start = context.currentTime + 0.05;
  for (const beep of endSoundBeeps(volume)) {
    const at = start + beep.at;
    const tone = context.createOscillator();
    const gain = context.createGain();
    tone.type = "sine";
    tone.frequency.value = END_SOUND.hz;
    gain.gain.setValueAtTime(0, at);
    gain.gain.linearRampToValueAtTime(beep.peak, at + END_SOUND.riseS);
    gain.gain.setValueAtTime(beep.peak, at + END_SOUND.beepS - END_SOUND.fallS);
    gain.gain.linearRampToValueAtTime(0, at + END_SOUND.beepS);
    tone.connect(gain).connect(context.destination);
    tone.start(at);
    tone.stop(at + END_SOUND.beepS + 0.01);
  }
  return true;
}
