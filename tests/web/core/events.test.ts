import { describe, expect, it, vi } from 'vitest';
import {
  ACTIVE_CHANGED_EVENT,
  CACHE_REVALIDATED_EVENT,
  emit,
  ENTRIES_UPDATED_EVENT,
  LIVE_STATE_EVENT,
  on,
  PERF_MODE_EVENT,
  WARMING_PROGRESS_EVENT,
} from '../../../web/modules/core/events';

describe('emit and on', () => {
  const element = document.createElement('div');
  it.each([
    { where: 'the document', target: undefined, expected: document },
    { where: 'an element', target: element, expected: element },
  ])('deliver the detail and the event on $where', ({ target, expected }) => {
    const seen: unknown[] = [];
    const off = on(LIVE_STATE_EVENT, (detail, event) => seen.push([detail, event.type, event.target === expected]), { target });
    expect(emit(LIVE_STATE_EVENT, { state: 'playing', channelId: '7' }, target)).toBe(true);
    expect(seen).toEqual([[{ state: 'playing', channelId: '7' }, 'xt:livetv-state', true]]);
    off();
  });

  it('keep to the target: a handler on the document does not hear an element that is not in it', () => {
    const heard = vi.fn();
    const off = on(CACHE_REVALIDATED_EVENT, heard);
    emit(CACHE_REVALIDATED_EVENT, { entryId: 'a', kind: 'vod' }, document.createElement('div'));
    expect(heard).not.toHaveBeenCalled();
    off();
  });

  it('send an event without a detail as null, as the listeners of the DOM see it', () => {
    const seen: unknown[] = [];
    const off = on(ENTRIES_UPDATED_EVENT, (detail, event) => seen.push(detail, event.detail));
    emit(ENTRIES_UPDATED_EVENT);
    expect(seen).toEqual([null, null]);
    off();
  });

  it('hear a name sent by code that knows only the text, as native code and the tests do', () => {
    const seen: unknown[] = [];
    const off = on(ACTIVE_CHANGED_EVENT, (entry) => seen.push(entry));
    document.dispatchEvent(new CustomEvent('xt:active-changed', { detail: { _id: 'p1' } }));
    expect(seen).toEqual([{ _id: 'p1' }]);
    off();
  });

  it('run a once handler for the first event only, and its unsubscribe stays harmless', () => {
    const heard = vi.fn();
    const off = on(PERF_MODE_EVENT, heard, { once: true });
    emit(PERF_MODE_EVENT, { value: true });
    emit(PERF_MODE_EVENT, { value: false });
    expect(heard.mock.calls.map(([d]) => d)).toEqual([{ value: true }]);
    expect(() => off()).not.toThrow();
  });

  it('remove every handler of one signal with one abort, and add none for a signal already aborted', () => {
    const ctl = new AbortController();
    const a = vi.fn();
    const b = vi.fn();
    const kept = vi.fn();
    on(PERF_MODE_EVENT, a, { signal: ctl.signal });
    on(WARMING_PROGRESS_EVENT, b, { signal: ctl.signal });
    const offKept = on(PERF_MODE_EVENT, kept);
    ctl.abort();
    on(PERF_MODE_EVENT, a, { signal: ctl.signal });
    emit(PERF_MODE_EVENT, { value: true });
    emit(WARMING_PROGRESS_EVENT, { playlistId: 'p', kind: 'vod', status: 'done', count: 3 });
    expect(a).not.toHaveBeenCalled();
    expect(b).not.toHaveBeenCalled();
    expect(kept).toHaveBeenCalledTimes(1);
    offKept();
  });

  it('stop a handler at its unsubscribe, leaving the others of the name', () => {
    const first = vi.fn();
    const second = vi.fn();
    const offFirst = on(PERF_MODE_EVENT, first);
    const offSecond = on(PERF_MODE_EVENT, second);
    offFirst();
    offFirst();
    emit(PERF_MODE_EVENT, { value: true });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    offSecond();
  });

  it('with a null target send and hear nothing, as a module does without a page', () => {
    const heard = vi.fn();
    const off = on(PERF_MODE_EVENT, heard, { target: null });
    expect(emit(PERF_MODE_EVENT, { value: true }, null)).toBe(true);
    emit(PERF_MODE_EVENT, { value: true });
    expect(heard).not.toHaveBeenCalled();
    off();
  });
});

// Never called: the type check (`tsc --noEmit`) proves a wrong name or detail does not compile.
export function typeChecks(): void {
  // @ts-expect-error an unknown name
  emit('xt:no-such-event', {});
  // @ts-expect-error a detail of the wrong shape
  emit(PERF_MODE_EVENT, { value: 'on' });
  // @ts-expect-error a missing detail
  emit(PERF_MODE_EVENT);
  // @ts-expect-error a detail for an event that carries none
  emit(ENTRIES_UPDATED_EVENT, { any: 1 });
  // @ts-expect-error an unknown name to listen to
  on('xt:no-such-event', () => {});
  // @ts-expect-error the handler reads a field the detail does not have
  on(CACHE_REVALIDATED_EVENT, (d) => d.playlistId);
  on(WARMING_PROGRESS_EVENT, (d) => {
    // The status tells which fields there are.
    if (d.status === 'done') d.count.toFixed();
    else if (d.status === 'error') d.error.toUpperCase();
  });
}
