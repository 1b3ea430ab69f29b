// Remote-control key names. Some remotes send only a key code, with an empty or "Unidentified" key.
const BACK_KEYS = new Set(['Escape', 'GoBack', 'BrowserBack', 'XF86Back']);
const BACK_CODES = new Set([10009, 461]);

const REMOTE_CODES: Readonly<Record<number, string>> = {
  10252: 'MediaPlayPause',
  415: 'MediaPlay',
  19: 'MediaPause',
  413: 'MediaStop',
  417: 'MediaFastForward',
  412: 'MediaRewind',
  427: 'ChannelUp',
  428: 'ChannelDown',
};

type KeyLike = Pick<KeyboardEvent, 'key' | 'keyCode'>;

export function isBackKey(e: KeyLike): boolean {
  return BACK_KEYS.has(e.key) || BACK_CODES.has(e.keyCode);
}

export function normalizeKey(e: KeyLike): string {
  if (e.key && e.key !== 'Unidentified') return e.key;
  return REMOTE_CODES[e.keyCode] ?? e.key ?? '';
}
