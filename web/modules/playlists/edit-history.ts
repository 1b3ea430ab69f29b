// Undo for a document edited by whole-value replacement: each commit remembers the value it
// replaced, up to a limit, so an undo needs no inverse operations.

export const UNDO_LIMIT = 20;

export class EditHistory<T> {
  private stack: T[] = [];

  constructor(
    private value: T,
    private readonly limit = UNDO_LIMIT,
  ) {}

  get current(): T {
    return this.value;
  }

  get canUndo(): boolean {
    return this.stack.length > 0;
  }

  /** Makes `next` current; the same value commits nothing. Returns whether it changed. */
  commit(next: T): boolean {
    if (next === this.value) return false;
    this.stack.push(this.value);
    if (this.stack.length > this.limit) this.stack.shift();
    this.value = next;
    return true;
  }

  /** Goes back one commit, without a new entry; false when nothing is left to undo. */
  undo(): boolean {
    if (!this.stack.length) return false;
    this.value = this.stack.pop()!;
    return true;
  }
}
