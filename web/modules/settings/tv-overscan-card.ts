// The TV settings card for the safe area: one button per inset, the current one pressed.
import { translate } from '../../i18n/i18n';
import { LOCALE_CHANGED_EVENT, on, TV_OVERSCAN_EVENT } from '../core/events';
import { getTvOverscan, setTvOverscan, TV_OVERSCAN_VALUES } from '../stores/app-settings';

export function overscanLabel(value: number): string {
  return value === 0 ? translate('settings.tvOverscan.off') : `${value}%`;
}

/** Builds the card's control; `destroy` drops its listeners. */
export function createTvOverscanCard(): { el: HTMLElement; destroy: () => void } {
  const el = document.createElement('div');
  el.className = 'settings-seg';
  el.setAttribute('role', 'radiogroup');
  const buttons = TV_OVERSCAN_VALUES.map((value) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'tv-focus-inset';
    b.dataset.value = String(value);
    b.addEventListener('click', () => setTvOverscan(value));
    el.appendChild(b);
    return b;
  });
  const label = () => {
    el.setAttribute('aria-label', translate('settings.tvOverscan.label'));
    buttons.forEach((b, i) => (b.textContent = overscanLabel(TV_OVERSCAN_VALUES[i])));
  };
  const mark = () => {
    const current = getTvOverscan();
    buttons.forEach((b, i) => b.setAttribute('aria-pressed', String(Math.abs(TV_OVERSCAN_VALUES[i] - current) < 0.001)));
  };
  label();
  mark();
  const listening = new AbortController();
  on(TV_OVERSCAN_EVENT, mark, { signal: listening.signal });
  on(LOCALE_CHANGED_EVENT, label, { signal: listening.signal });
  return { el, destroy: () => listening.abort() };
}
