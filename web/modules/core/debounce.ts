// Only the last call of a burst runs, with its arguments, after the wait.
export function debounce<A extends unknown[]>(fn: (...args: A) => void, wait = 180): (...args: A) => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return (...args: A) => {
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = undefined;
      fn(...args);
    }, wait);
  };
}
