// What to do with the answer to a transfer request: append after a correct range answer, start
// over when the server ignored or misplaced the range, or call a complete file done. A file
// is only ever called done when its size is the one the server names.
import { contentRangeTotal, rangedResponseIsCorrupted } from '../provider/http-range';

export type TransferPlan =
  /** Write the body after `offset` bytes already on disk. */
  | { kind: 'append'; offset: number; total: number }
  /** Empty the file, then write the body from byte 0. */
  | { kind: 'replace'; total: number }
  /** The file on disk is complete. */
  | { kind: 'done'; total: number }
  /** Discard this answer, empty the file and ask again without a range. */
  | { kind: 'restart' }
  | { kind: 'fail'; message: string };

export interface AnswerHead {
  status: number;
  statusText: string;
  contentRange: string | null;
  contentLength: string | null;
}

function lengthOf(v: string | null): number {
  const n = v !== null && /^\s*\d+\s*$/.test(v) ? Number(v) : 0;
  return Number.isSafeInteger(n) ? n : 0;
}

/** The byte to resume from: the size on disk, unless the file is longer than the known total
 * (then it cannot be a prefix of the stream and is started over). */
export function resumeOffset(sizeOnDisk: number, knownTotal: number): number {
  if (sizeOnDisk <= 0) return 0;
  if (knownTotal > 0 && sizeOnDisk > knownTotal) return 0;
  return sizeOnDisk;
}

export function planTransfer(head: AnswerHead, offset: number, knownTotal: number): TransferPlan {
  const { status } = head;
  if (offset > 0 && status === 416) {
    const named = contentRangeTotal(head.contentRange);
    const total = named ?? (knownTotal > 0 ? knownTotal : null);
    return total !== null && total === offset ? { kind: 'done', total } : { kind: 'restart' };
  }
  if (status === 206) {
    if (rangedResponseIsCorrupted(status, head.contentRange, offset)) return { kind: 'restart' };
    const named = contentRangeTotal(head.contentRange);
    const total = named ?? offset + lengthOf(head.contentLength);
    if (named !== null && named < offset) return { kind: 'restart' };
    return offset > 0 ? { kind: 'append', offset, total } : { kind: 'replace', total };
  }
  if (status >= 200 && status < 300) return { kind: 'replace', total: lengthOf(head.contentLength) };
  return { kind: 'fail', message: `HTTP ${status} ${head.statusText}`.trimEnd() };
}
