import { describe, expect, it, vi } from 'vitest';
import { installWarmupIndicator } from '../../../../web/modules/shell/tv/warmup-indicator';

const send = (name: string, detail: object = {}) => document.dispatchEvent(new CustomEvent(name, { detail }));
const pill = () => document.getElementById('tv-warmup-indicator');

describe('TV warm-up pill', () => {
  it('counts finished kinds (errors included) to 3/3 and hides after the warm-up ends', () => {
    vi.useFakeTimers();
    installWarmupIndicator();
    expect(pill()).toBeNull();
    send('xt:catalog-warming-start', { kinds: ['live', 'vod', 'series'] });
    expect(pill()!.hidden).toBe(false);
    expect(pill()!.textContent).toBe('Loading catalog… 0/3');
    send('xt:catalog-warming-progress', { kind: 'live', status: 'pending' });
    send('xt:catalog-warming-progress', { kind: 'live', status: 'done' });
    send('xt:catalog-warming-progress', { kind: 'live', status: 'done' });
    send('xt:catalog-warming-progress', { kind: 'vod', status: 'error' });
    expect(pill()!.textContent).toBe('Loading catalog… 2/3');
    send('xt:catalog-warming-progress', { kind: 'series', status: 'done' });
    send('xt:catalog-warmed', { errors: {} });
    expect(pill()!.querySelector<HTMLElement>('.tv-warmup-dot')!.dataset.state).toBe('done');
    vi.runAllTimers();
    expect(pill()!.hidden).toBe(true);

    // A new run cancels nothing it should not: the count starts again from zero and stays shown.
    send('xt:catalog-warming-start', {});
    send('xt:catalog-warmed', {});
    send('xt:catalog-warming-start', {});
    vi.runAllTimers();
    expect(pill()!.hidden).toBe(false);
    expect(pill()!.textContent).toBe('Loading catalog… 0/3');
    vi.useRealTimers();
  });
});
