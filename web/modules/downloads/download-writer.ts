// The file writer of one transfer: one append at a time, and chunks that arrive meanwhile gather
// for the next one. Once stopped it writes nothing more, so the next transfer of the same file
// can trust the size on disk.

// Appends cross the native bridge; gathering chunks keeps the calls few and large.
export const FLUSH_BYTES = 4 * 1024 * 1024;
export const WRITE_MAX = 1024 * 1024;

export interface FileWriterOptions {
  append: (bytes: Uint8Array) => Promise<void>;
  now: () => number;
  /** Small pieces wait at most this long for company. */
  gatherMs: number;
  /** After every append, with the bytes written so far. */
  onWritten: (written: number) => void;
}

export interface FileWriter {
  /** Takes a chunk; waits only while a large batch is waiting behind a slow write. */
  push(chunk: Uint8Array): Promise<void>;
  /** Writes everything taken. */
  finish(): Promise<void>;
  /** Writes nothing more (what is not written yet is dropped) and waits for the append in flight. */
  stop(): Promise<void>;
  readonly written: number;
}

function concat(parts: Uint8Array[], size: number): Uint8Array {
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.byteLength;
  }
  return out;
}

/** The next append out of the gathered pieces, and what is left for the one after. */
function nextBatch(parts: Uint8Array[], size: number): { data: Uint8Array; rest: Uint8Array | null } {
  const all = concat(parts, size);
  // Bounded writes: a disk that fills up keeps every whole write before the failing one.
  if (all.byteLength <= WRITE_MAX) return { data: all, rest: null };
  return { data: all.subarray(0, WRITE_MAX), rest: all.subarray(WRITE_MAX) };
}

export function createFileWriter(opts: FileWriterOptions): FileWriter {
  let parts: Uint8Array[] = [];
  let buffered = 0;
  let written = 0;
  let writing: Promise<void> | null = null;
  let failed = false;
  let failure: unknown = null;
  let stopped = false;
  let lastWrite = -Infinity;
  let straggler: ReturnType<typeof setTimeout> | null = null;

  const clearStraggler = () => {
    if (straggler) clearTimeout(straggler);
    straggler = null;
  };
  const check = () => {
    if (failed) throw failure;
  };

  // Each append costs a bridge crossing and an fsync: small pieces wait for company, but never
  // longer than `gatherMs`.
  function kick(force = false): void {
    if (writing || !buffered || failed || stopped) return;
    if (!force && buffered < WRITE_MAX && opts.now() - lastWrite < opts.gatherMs) {
      straggler ??= setTimeout(() => {
        straggler = null;
        kick(true);
      }, opts.gatherMs);
      return;
    }
    clearStraggler();
    lastWrite = opts.now();
    const { data, rest } = nextBatch(parts, buffered);
    parts = rest ? [rest] : [];
    buffered = rest?.byteLength ?? 0;
    writing = opts.append(data).then(
      () => {
        written += data.byteLength;
        writing = null;
        opts.onWritten(written);
        kick();
      },
      (e) => {
        failed = true;
        failure = e;
        writing = null;
      },
    );
  }

  return {
    async push(chunk) {
      check();
      parts.push(chunk);
      buffered += chunk.byteLength;
      kick();
      while (writing && buffered >= FLUSH_BYTES) await writing;
      check();
    },
    async finish() {
      for (;;) {
        while (writing) await writing;
        check();
        if (!buffered || stopped) break;
        kick(true);
      }
      clearStraggler();
    },
    async stop() {
      stopped = true;
      clearStraggler();
      parts = [];
      buffered = 0;
      while (writing) await writing;
    },
    get written() {
      return written;
    },
  };
}
