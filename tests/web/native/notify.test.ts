import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetNotifyPermission, sendSystemNotification } from '../../../web/modules/native/notify';

describe('sendSystemNotification inside the program', () => {
  let answers: Record<string, unknown>;
  const invoke = vi.fn((cmd: string) => {
    const a = answers[cmd];
    return a instanceof Error ? Promise.reject(a.message) : Promise.resolve(a);
  });
  beforeEach(() => {
    resetNotifyPermission();
    invoke.mockClear();
    globalThis.__XT_NATIVE__ = { invoke: invoke as never, listen: () => Promise.resolve(() => {}) };
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    delete globalThis.__XT_NATIVE__;
    vi.restoreAllMocks();
  });
  const calls = () => invoke.mock.calls.map((c) => c[0]).filter((c) => c.startsWith('notification:'));
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it('asks once when granted and passes id 0 but no empty icon', async () => {
    answers = { 'notification:is_permission_granted': false, 'notification:request_permission': 'granted', 'notification:notify': null };
    await sendSystemNotification({ title: 'T', body: 'B', icon: '', id: 0 });
    await sendSystemNotification({ title: 'U' });
    await flush();
    const sends = invoke.mock.calls.filter((c) => c[0] === 'notification:notify').map((c) => (c as unknown[])[1]);
    expect(sends).toEqual([{ title: 'T', body: 'B', id: 0 }, { title: 'U', body: undefined }]);
    expect(calls().filter((c) => c === 'notification:request_permission')).toHaveLength(1);
  });

  it('a denial is remembered; a failed check is not', async () => {
    answers = { 'notification:is_permission_granted': false, 'notification:request_permission': 'denied' };
    await sendSystemNotification({ title: 'T' });
    await sendSystemNotification({ title: 'T' });
    expect(calls()).toEqual(['notification:is_permission_granted', 'notification:request_permission']);
    resetNotifyPermission();
    invoke.mockClear();
    answers = { 'notification:is_permission_granted': new Error('bus down') };
    await expect(sendSystemNotification({ title: 'T' })).resolves.toBeUndefined();
    await sendSystemNotification({ title: 'T' });
    expect(calls()).toEqual(['notification:is_permission_granted', 'notification:is_permission_granted']);
    expect(console.warn).toHaveBeenCalledWith('[xt:notify] native permission check failed:', 'bus down');
  });
});
