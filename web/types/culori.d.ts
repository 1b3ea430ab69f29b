// The part of culori the colour tests use (the package ships no types).
declare module 'culori' {
  export interface Oklch {
    mode: 'oklch';
    l: number;
    c: number;
    h?: number;
  }
  export function oklch(color: { mode: 'rgb'; r: number; g: number; b: number }): Oklch;
}
