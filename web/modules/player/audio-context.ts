// One audio context for the page, made on first request; null where the web view has none.

let shared: AudioContext | null = null;

export function getSharedAudioContext(): AudioContext | null {
  if (shared) return shared;
  const g = globalThis as any;
  const Ctor = g.AudioContext ?? g.webkitAudioContext;
  if (typeof Ctor !== 'function') return null;
  try {
    shared = new Ctor() as AudioContext;
  } catch {
    shared = null;
  }
  return shared;
}
