// Named moments on the page's timeline ("xt:…" performance marks): the benches read them to
// tell where the time to a first draw goes. A mark costs next to nothing and is never shown.
export function mark(name: string): void {
  try {
    performance.mark(`xt:${name}`);
  } catch {
    // a timeline that refuses a mark (full, or absent) changes nothing
  }
}
