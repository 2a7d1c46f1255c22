// The carbon-saved chime: short sine tones a little apart, on the web view's audio clock.

import { chimeFrequencies } from "./toastRules";
import { SOUND_EFFECTS_KEY, readKey } from "../lib/storageKeys";

let context: AudioContext | null = null;

export function playSavedChime(grams: number): void {
  if (readKey(SOUND_EFFECTS_KEY) === "false") return;
  try {
    const Ctor = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!Ctor) return;
    context ??= new Ctor();
    const start = context.currentTime;
    chimeFrequencies(grams).forEach((frequency, i) => {
      const t = start + 0.12 * i;
      const osc = context!.createOscillator();
      const gain = context!.createGain();
      osc.type = "sine";
      osc.frequency.value = frequency;
      gain.gain.setValueAtTime(0, t);
      gain.gain.linearRampToValueAtTime(0.15, t + 0.01);
      gain.gain.exponentialRampToValueAtTime(0.001, t + 0.25);
      osc.connect(gain).connect(context!.destination);
      osc.start(t);
      osc.stop(t + 0.3);
    });
  } catch {
    // No audio in this web view: the toast shows silently.
  }
}
