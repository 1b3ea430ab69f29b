// The TV sign-in view ("/tv/login"): a paste field that reads Xtream and M3U links, the account
// or URL fields, and Connect, which saves only what answered.
import { navigate } from 'astro:transitions/client';
import { translate } from '../../i18n/i18n';
import { LOCALE_CHANGED_EVENT, on } from '../core/events';
import { playlistStore, SAVE_FAILED } from './playlist-store';
import type { XtreamMirror } from './playlist-entry';
import { resolveM3UScheme, resolveServerScheme } from './connection-test';
import { openSetupCodeDialog } from './access-request-ui';
import { m3uMessage, readPastedLinks, xtreamMessage } from './login-form';
import { toastSuccess, toastWarn } from '../ui/toast';
import type { TvView } from '../ui/tv-view';

type Tab = 'xtream' | 'm3u';

const MARKUP = `
<section class="tv-login mx-auto max-w-3xl py-10">
  <h1 class="text-4xl font-semibold" data-i18n="login.title.add"></h1>
  <p class="mt-2 text-fg-2" data-i18n="tv.login.subtitle"></p>
  <div class="mt-6 flex items-center justify-between gap-4 rounded-xl border border-line bg-surface p-4">
    <div><p class="font-semibold" data-i18n="setup.customer"></p><p class="text-sm text-fg-2" data-i18n="setup.explanation"></p></div>
    <button type="button" class="btn" data-tv-login="setup" data-i18n="setup.action"></button>
  </div>
  <div class="mt-6 flex gap-2" role="tablist" data-i18n-attr="aria-label:aria.playlistType">
    <button type="button" role="tab" class="btn" data-tv-tab="xtream" data-i18n="login.tab.subscription"></button>
    <button type="button" role="tab" class="btn" data-tv-tab="m3u" data-i18n="login.tab.url"></button>
  </div>
  <label class="mt-6 block"><span data-i18n="tv.login.field.pasteLink"></span>
    <input class="field-input mt-1 w-full" data-tv-login="paste" autocomplete="off" spellcheck="false" data-i18n-attr="placeholder:tv.login.field.pasteLink.placeholder" /></label>
  <p class="mt-1 text-sm text-accent" data-tv-login="mirrors" hidden></p>
  <div data-tv-pane="xtream" class="mt-4 space-y-3">
    <label class="block"><span data-i18n="login.field.serverUrl"></span>
      <input class="field-input mt-1 w-full" data-tv-login="server" autocomplete="off" spellcheck="false" /></label>
    <label class="block"><span data-i18n="login.field.username"></span>
      <input class="field-input mt-1 w-full" data-tv-login="user" autocomplete="off" spellcheck="false" /></label>
    <label class="block"><span data-i18n="login.field.password"></span>
      <span class="mt-1 flex gap-2"><input type="password" class="field-input w-full" data-tv-login="pass" autocomplete="off" />
      <button type="button" class="btn shrink-0" data-tv-login="reveal" data-i18n="tv.login.action.showPassword"></button></span></label>
  </div>
  <div data-tv-pane="m3u" class="mt-4 space-y-3" hidden>
    <label class="block"><span data-i18n="login.field.playlistUrl"></span>
      <input class="field-input mt-1 w-full" data-tv-login="url" autocomplete="off" spellcheck="false" /></label>
    <label class="block"><span data-i18n="login.epg.primaryLabel"></span>
      <input class="field-input mt-1 w-full" data-tv-login="epg" autocomplete="off" spellcheck="false" /></label>
  </div>
  <label class="mt-4 block"><span data-i18n="login.field.title"></span>
    <input class="field-input mt-1 w-full" data-tv-login="title" autocomplete="off" data-i18n-attr="placeholder:login.field.title.placeholder" /></label>
  <p class="mt-4 min-h-6 whitespace-pre-line text-sm" data-tv-login="status" role="status"></p>
  <div class="mt-4 flex justify-end gap-2">
    <button type="button" class="btn" data-tv-login="cancel" data-i18n="common.cancel"></button>
    <button type="button" class="btn-primary" data-tv-login="connect" data-i18n="tv.login.action.connect"></button>
  </div>
</section>`;

function applyTexts(root: HTMLElement): void {
  for (const el of Array.from(root.querySelectorAll<HTMLElement>('[data-i18n]'))) el.textContent = translate(el.dataset.i18n!);
  for (const el of Array.from(root.querySelectorAll<HTMLElement>('[data-i18n-attr]'))) {
    for (const pair of el.dataset.i18nAttr!.split(';')) {
      const [name, key] = pair.split(':');
      if (name && key) el.setAttribute(name, translate(key));
    }
  }
}

const view: TvView = {
  mount(root) {
    root.innerHTML = MARKUP;
    applyTexts(root);
    const q = <T extends HTMLElement = HTMLInputElement>(name: string) => root.querySelector<T>(`[data-tv-login="${name}"]`)!;
    const status = q<HTMLElement>('status');
    const mirrorsNote = q<HTMLElement>('mirrors');
    let tab: Tab = 'xtream';
    let mirrors: XtreamMirror[] = [];
    let alive = true;
    let busy = false;
    let hasEntries = false;
    let closeSetup: (() => void) | null = null;

    const setStatus = (style: string, text: string) => {
      status.dataset.style = style;
      status.textContent = text;
    };
    const showTab = (next: Tab) => {
      tab = next;
      for (const b of Array.from(root.querySelectorAll<HTMLElement>('[data-tv-tab]'))) {
        b.setAttribute('aria-selected', String(b.dataset.tvTab === next));
      }
      for (const p of Array.from(root.querySelectorAll<HTMLElement>('[data-tv-pane]'))) p.hidden = p.dataset.tvPane !== next;
    };
    const controls = () => Array.from(root.querySelectorAll<HTMLInputElement | HTMLButtonElement>('input, button'));
    const setBusy = (on: boolean) => {
      busy = on;
      for (const c of controls()) c.disabled = on;
      q<HTMLButtonElement>('cancel').disabled = on || !hasEntries;
    };
    void playlistStore.getEntries().then((list) => {
      hasEntries = list.length > 0;
      if (alive && !busy) q<HTMLButtonElement>('cancel').disabled = !hasEntries;
    });
    q<HTMLButtonElement>('cancel').disabled = true;

    const showMirrors = () => {
      mirrorsNote.hidden = mirrors.length === 0;
      mirrorsNote.textContent = mirrors.length ? translate('tv.login.field.pasteLink.mirrorsDetected', { count: mirrors.length }) : '';
    };
    const onPaste = () => {
      const { first, mirrors: found } = readPastedLinks(q('paste').value);
      mirrors = [];
      if (first?.kind === 'xtream') {
        showTab('xtream');
        q('server').value = first.serverUrl;
        q('user').value = first.username;
        q('pass').value = first.password;
        mirrors = found;
      } else if (first?.kind === 'm3u') {
        showTab('m3u');
        q('url').value = first.url;
      }
      showMirrors();
    };
    const onReveal = () => {
      const pass = q('pass');
      const show = pass.type === 'password';
      pass.type = show ? 'text' : 'password';
      const key = show ? 'tv.login.action.hidePassword' : 'tv.login.action.showPassword';
      q<HTMLElement>('reveal').dataset.i18n = key;
      q<HTMLElement>('reveal').textContent = translate(key);
    };
    const done = (title: string, warning: string | null) => {
      const text = translate('tv.login.toast.saved', { title });
      if (warning) toastWarn(text, { description: warning });
      else toastSuccess(text);
      void navigate('/tv', { history: 'replace' });
    };
    const required = (names: string[], key: string): boolean => {
      const empty = names.find((n) => !q(n).value.trim());
      if (!empty) return true;
      setStatus('unavailable', translate(key));
      q(empty).focus();
      return false;
    };

    const connect = async () => {
      if (busy) return;
      const title = q('title').value.trim();
      if (tab === 'xtream') {
        if (!required(['server', 'user', 'pass'], 'login.status.allRequired')) return;
        const username = q('user').value.trim();
        const password = q('pass').value.trim();
        setBusy(true);
        setStatus('busy', translate('login.status.testing'));
        const r = await resolveServerScheme({ serverUrl: q('server').value, username, password }).catch(() => null);
        if (!alive) return;
        const test = r?.test ?? { status: 'unavailable' as const, reason: 'unknown' };
        if (r?.serverUrl) q('server').value = r.serverUrl;
        if (test.status === 'unavailable') {
          setBusy(false);
          return setStatus('unavailable', xtreamMessage(test));
        }
        const saved = await playlistStore.saveXtreamEntry({ type: 'xtream', title, serverUrl: q('server').value, username, password, mirrors });
        if (!alive) return;
        done(saved.title, test.status === 'active' ? null : xtreamMessage(test));
      } else {
        if (!required(['url'], 'login.status.enterM3uUrl')) return;
        setBusy(true);
        setStatus('busy', translate('login.status.fetching'));
        const r = await resolveM3UScheme(q('url').value);
        if (!alive) return;
        if (r.url) q('url').value = r.url;
        if (r.test.status !== 'active') {
          setBusy(false);
          return setStatus('unavailable', m3uMessage(r.test));
        }
        const saved = await playlistStore.addEntry({ type: 'm3u', title, url: q('url').value, epgUrl: q('epg').value.trim() });
        if (!alive) return;
        done(saved.title, null);
      }
    };
    const onConnect = () =>
      void connect().catch((e: unknown) => {
        if (!alive) return;
        setBusy(false);
        const msg = e instanceof Error ? e.message : String(e);
        setStatus('unavailable', msg === SAVE_FAILED ? translate('login.error.localSaveFailed') : msg);
      });
    const onSetup = () => {
      closeSetup = openSetupCodeDialog(
        async (account) => {
          const saved = await playlistStore.saveXtreamEntry({ type: 'xtream', title: account.name, serverUrl: account.serverUrl, username: account.username, password: account.password });
          if (alive) done(saved.title, null);
        },
        { tv: true },
      );
    };
    const onCancel = () => {
      if (hasEntries) history.back();
    };
    const onTab = (e: Event) => {
      const t = (e.currentTarget as HTMLElement).dataset.tvTab as Tab;
      if (!busy) showTab(t);
    };
    const onLocale = () => {
      applyTexts(root);
      showMirrors();
    };

    const wiring: Array<[HTMLElement, string, EventListener]> = [
      [q('paste'), 'input', onPaste],
      [q('reveal'), 'click', onReveal],
      [q('connect'), 'click', onConnect],
      [q('setup'), 'click', onSetup],
      [q('cancel'), 'click', onCancel],
      ...Array.from(root.querySelectorAll<HTMLElement>('[data-tv-tab]')).map((b): [HTMLElement, string, EventListener] => [b, 'click', onTab]),
    ];
    for (const [el, type, fn] of wiring) el.addEventListener(type, fn);
    const offLocale = on(LOCALE_CHANGED_EVENT, onLocale);
    showTab('xtream');

    return () => {
      alive = false;
      closeSetup?.();
      for (const [el, type, fn] of wiring) el.removeEventListener(type, fn);
      offLocale();
      root.replaceChildren();
    };
  },
};
export default view;
