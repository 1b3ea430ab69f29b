// The live audio transcode client: what it asks the program, what it shares, and the list of
// channels that always play through the proxy.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Call = { cmd: string; args: Record<string, unknown> };

async function load(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  vi.resetModules();
  const calls: Call[] = [];
  const listeners = new Map<string, (p: unknown) => void>();
  globalThis.__XT_NATIVE__ = {
    invoke: async (cmd: string, args: object = {}) => {
      calls.push({ cmd, args: args as Record<string, unknown> });
      const a = answers[cmd];
      if (!a) throw `Command ${cmd} not found`;
      return a(args as Record<string, unknown>);
    },
    listen: async (event: string, cb: (p: unknown) => void) => {
      listeners.set(event, cb);
      return () => listeners.delete(event);
    },
  };
  const m = await import('../../../web/modules/player/audio-proxy');
  return { m, calls, listeners };
}

const found = { available: true, version: 'ffmpeg version 5.1.6', path: '/usr/bin/ffmpeg', source: 'system', customError: null };

describe('audio-proxy client', () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => {
    globalThis.__XT_NATIVE__ = undefined;
  });

  it('asks once, shares the answer, and asks again after the ffmpeg path changes', async () => {
    localStorage.setItem('xt_ffmpeg_path', ' /opt/ff ');
    const { m, calls } = await load({ audio_transcode_available: () => found });
    expect(m.getAudioTranscodeAvailableSync()).toBeNull();
    expect(await Promise.all([m.ensureAudioTranscodeAvailable(), m.ensureAudioTranscodeAvailable()])).toEqual([true, true]);
    expect(calls).toEqual([{ cmd: 'audio_transcode_available', args: { customPath: '/opt/ff', force: false } }]);
    expect(m.getAudioTranscodeAvailableSync()).toBe(true);
    document.dispatchEvent(new CustomEvent('xt:settings-changed', { detail: { key: 'ffmpegPath' } }));
    await m.ensureAudioTranscodeAvailable();
    expect(calls.length).toBe(2);
    await m.recheckAudioTranscode();
    expect(calls.at(-1)!.args.force).toBe(true);
  });

  it('normalises the status and answers null when the check fails', async () => {
    const { m } = await load({ audio_transcode_available: () => ({ available: false, customError: 'NOT_FOUND:No such file or directory' }) });
    expect(await m.getAudioTranscodeStatus()).toEqual({ available: false, version: null, path: null, source: null, customError: 'NOT_FOUND:No such file or directory' });
    const failing = await load({});
    expect(await failing.m.getAudioTranscodeStatus()).toBeNull();
    expect(await failing.m.ensureAudioTranscodeAvailable()).toBe(false);
  });

  it('registers with the credentials taken out of the URL and unregisters the remembered session', async () => {
    const { m, calls } = await load({
      register_audio_transcode: () => ({ sessionId: 'abc', localUrl: 'http://127.0.0.1:5/live/abc' }),
      unregister_audio_transcode: () => null,
    });
    expect(await m.registerAudioTranscode('http://user:pass@h.example/live/1.ts', 'Agent/1')).toEqual({ sessionId: 'abc', localUrl: 'http://127.0.0.1:5/live/abc' });
    expect(calls[0]).toEqual({
      cmd: 'register_audio_transcode',
      args: { url: 'http://h.example/live/1.ts', userAgent: 'Agent/1', authorization: `Basic ${btoa('user:pass')}`, ffmpegPath: null },
    });
    await m.unregisterAudioTranscode();
    await m.unregisterAudioTranscode();
    expect(calls.filter((c) => c.cmd === 'unregister_audio_transcode')).toEqual([{ cmd: 'unregister_audio_transcode', args: { sessionId: 'abc' } }]);
  });

  it.each([
    ['an unexpected shape', () => ({ sessionId: 'abc' })],
    ['a refusal', () => Promise.reject('NOT_FOUND:ffmpeg binary not found')],
  ])('a registration that gets %s answers null', async (_n, answer) => {
    const { m } = await load({ register_audio_transcode: answer });
    expect(await m.registerAudioTranscode('http://h/1.ts')).toBeNull();
  });

  it('passes each proxy error to its listener until unsubscribed', async () => {
    const { m, listeners } = await load({});
    const got: unknown[] = [];
    const off = m.onAudioProxyError((p) => got.push(p));
    await vi.waitFor(() => expect(listeners.has('xt:audioproxy-error')).toBe(true));
    listeners.get('xt:audioproxy-error')!({ sessionId: 's', detail: 'TIMEOUT:no output from ffmpeg within 10s' });
    off();
    expect(got).toEqual([{ sessionId: 's', detail: 'TIMEOUT:no output from ffmpeg within 10s' }]);
    await vi.waitFor(() => expect(listeners.has('xt:audioproxy-error')).toBe(false));
  });

  it('outside the program: nothing is available or registered, the list still works', async () => {
    vi.resetModules();
    globalThis.__XT_NATIVE__ = undefined;
    const m = await import('../../../web/modules/player/audio-proxy');
    expect(await m.ensureAudioTranscodeAvailable()).toBe(false);
    expect(await m.getAudioTranscodeStatus()).toBeNull();
    expect(await m.registerAudioTranscode('http://h/1.ts')).toBeNull();
    m.rememberAudioTranscode('pl', 7);
    m.rememberAudioTranscode('pl', '7');
    m.rememberAudioTranscode('pl', 8);
    expect(localStorage.getItem('xt_audio_transcode:pl')).toBe('["7","8"]');
    m.forgetAudioTranscode('pl', 7);
    expect([m.isAudioTranscodeRemembered('pl', 7), m.isAudioTranscodeRemembered('pl', '8')]).toEqual([false, true]);
    localStorage.setItem('xt_audio_transcode:pl', '{broken');
    expect(m.isAudioTranscodeRemembered('pl', 8)).toBe(false);
  });
});
