// What the last detection of each external player found, kept until its path changes.
import type { ExternalPlayerKind } from './external-launch';

export interface Detection {
  status: 'ok' | 'fail' | null;
  version: string;
}

const versionKey = (kind: ExternalPlayerKind) => `xt_player_detected_${kind}`;
const statusKey = (kind: ExternalPlayerKind) => `xt_player_detect_status_${kind}`;

export function readDetection(kind: ExternalPlayerKind): Detection {
  try {
    const status = localStorage.getItem(statusKey(kind));
    return { status: status === 'ok' || status === 'fail' ? status : null, version: localStorage.getItem(versionKey(kind)) ?? '' };
  } catch {
    return { status: null, version: '' };
  }
}

export function rememberDetection(kind: ExternalPlayerKind, status: 'ok' | 'fail', version = ''): void {
  try {
    localStorage.setItem(statusKey(kind), status);
    if (status === 'ok') localStorage.setItem(versionKey(kind), version);
    else localStorage.removeItem(versionKey(kind));
  } catch {
    // storage full or refused: the chip simply shows "Not detected" again
  }
}

export function forgetDetection(kind: ExternalPlayerKind): void {
  try {
    localStorage.removeItem(statusKey(kind));
    localStorage.removeItem(versionKey(kind));
  } catch {
    // nothing stored to forget
  }
}
