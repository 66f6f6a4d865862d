// The label printer's noise, synthesised with Web Audio (no sound file): a
// "feed" rumble of the paper motor and a "thermal" buzz of the print head,
// each a looped buffer of shaped noise, at the volume and a playback rate
// that follows the print speed.
import { audioContext } from "../kit/web_audio";

export type PrinterNoise = "feed" | "thermal";
export const PREVIEW_MS: Record<PrinterNoise, number> = { feed: 860, thermal: 1000 };

/// The playback rate at a print speed (%).
export const noiseRate = (speed: number) => 0.86 + speed / 700;

/// One second of the noise: seeded, so every buffer of a kind is the same.
export function noiseSamples(kind: PrinterNoise, rate: number): Float32Array<ArrayBuffer> {
  const out = new Float32Array(rate);
  let seed = kind === "feed" ? 7 : 13;
  const random = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff) * 2 - 1;
  let low = 0;
  for (let i = 0; i < rate; ++i) {
    const t = i / rate;
    const n = random();
    if (kind === "feed") {
      // Low-passed noise with the motor's 38 Hz hum.
      low += 0.08 * (n - low);
      out[i] = 0.7 * low + 0.25 * Math.sin(2 * Math.PI * 38 * t);
    } else {
      // Noise gated by the head's 90 Hz line steps, each a short tick.
      const phase = (t * 90) % 1;
      out[i] = n * (phase < 0.35 ? 0.55 : 0.12);
    }
  }
  return out;
}

export class PrinterSound {
  private source: AudioBufferSourceNode | null = null;
  private gain: GainNode | null = null;
  private kind: PrinterNoise | null = null;
  private stopTimer: ReturnType<typeof setTimeout> | null = null;

  get playing(): PrinterNoise | null {
    return this.kind;
  }

  /// Loops `kind` at `volume` (0..100) until stopped or another kind plays.
  play(kind: PrinterNoise, volume: number, speed: number): boolean {
    if (volume <= 0) return this.stop(), false;
    if (this.kind === kind && this.gain) {
      this.gain.gain.value = volume / 100;
      if (this.source) this.source.playbackRate.value = noiseRate(speed);
      return true;
    }
    this.stop();
    const context = audioContext();
    if (!context) return false;
    const buffer = context.createBuffer(1, context.sampleRate, context.sampleRate);
    buffer.copyToChannel(noiseSamples(kind, context.sampleRate), 0);
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.loop = true;
    source.playbackRate.value = noiseRate(speed);
    const gain = context.createGain();
    gain.gain.value = volume / 100;
    source.connect(gain).connect(context.destination);
    source.start();
    this.source = source;
    this.gain = gain;
    this.kind = kind;
    return true;
  }

  /// Plays `kind` for its preview length.
  preview(kind: PrinterNoise, volume: number, speed: number) {
    if (!this.play(kind, volume, speed)) return;
    this.stopTimer = setTimeout(() => this.stop(), PREVIEW_MS[kind]);
  }

  stop() {
    if (this.stopTimer) clearTimeout(this.stopTimer);
    this.stopTimer = null;
    try {
      this.source?.stop();
    } catch {
      // Already stopped.
    }
    this.source?.disconnect();
    this.gain?.disconnect();
    this.source = null;
    this.gain = null;
    this.kind = null;
  }
}
