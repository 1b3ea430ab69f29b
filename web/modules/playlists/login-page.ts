// The desktop add/edit playlist page ("/login"): tabs, fields, backup rows, guide sources, the
// connection test and saving. Storing and testing are the playlist store's; this only wires them.
import { translate } from '../../i18n/i18n';
import { EPG_SOURCE_STATUS_EVENT, LOCALE_CHANGED_EVENT, on } from '../core/events';
import { playlistStore, isNativeApp } from './playlist-store';
import { LOCAL_M3U_SCHEME, type PlaylistEntry } from './playlist-entry';
import { resolveServerScheme, resolveM3UScheme, type SchemeResolution, type ConnectionStatus } from './connection-test';
import { parseM3U } from './m3u-parser';
import { warmupActive } from '../catalog/catalog';
import { invalidateEpgPlaylist, testEpgSource } from '../epg/epg-data';
import { openSetupCodeDialog } from './access-request-ui';
import { pickPlaylistFile } from './playlist-file';
import { openAddFromWebsiteDialog } from './add-from-website-dialog';
import { SNIFFER_AVAILABLE } from './stream-sniffer';
import { createLogger } from '../core/log';
import { DEMO_PLAYLIST_URL } from '../core/services';
import {
  candidatesSummary,
  checkPlaylistText,
  collectMirrors,
  fieldsFromLink,
  inputBringsLink,
  isPrivateHost,
  m3uMessage,
  playlistOkText,
  schemeNote,
  titleFromFileName,
  validateGuideUrls,
  wantsTsSwitch,
  type CandidateResult,
  type MirrorRow,
} from './login-form';

const log = createLogger('login');

type Tab = 'xtream' | 'm3u' | 'local-m3u';
type StatusStyle = ConnectionStatus | 'info' | 'busy';

/** Tests one guide source (the guide module's tester; tests may pass their own). */
export type GuideTester = (url: string, opts: { signal: AbortSignal }) => Promise<{ ok: boolean; count?: number; error?: string }>;

const M3U_EPG_KEY = 'xt_m3u_epg:';
// The guide module's own text for a source that failed without a message.
const UNKNOWN_ERROR = 'Unknown error';

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const input = (id: string) => byId<HTMLInputElement>(id);

/** What decides an entry's guide: a change means its parsed guide is stale. */
const guideSettingsOf = (e: Partial<PlaylistEntry>) =>
  JSON.stringify([e.epgUrl ?? '', e.additionalEpgUrls ?? [], !!e.disableProviderEpg]);

async function dropParsedGuide(id: string): Promise<void> {
  try {
    await invalidateEpgPlaylist(id);
  } catch (e) {
    log.warn('could not drop the parsed guide:', e);
  }
}

function unavailableResolution(serverUrl: string): SchemeResolution {
  return { serverUrl, scheme: 'http', swapped: false, originalScheme: null, test: { status: 'unavailable', reason: 'unknown' } };
}

export async function startLoginPage({ testGuideSource = testEpgSource }: { testGuideSource?: GuideTester | null } = {}) {
  const form = byId<HTMLFormElement>('playlist-form');
  if (!form) return;
  const statusBox = byId('status');
  const testBtn = byId<HTMLButtonElement>('testBtn');
  const saveBtn = byId<HTMLButtonElement>('saveBtn');
  const liveSelect = byId<HTMLSelectElement>('liveContainer');
  const mirrorsList = byId('mirrorsList');
  const epgList = byId('epgAdditionalList');
  const tabs = Array.from(document.querySelectorAll<HTMLButtonElement>('[role="tab"][data-type]'));
  const panes = Array.from(document.querySelectorAll<HTMLElement>('[data-pane]'));

  const params = new URLSearchParams(location.search);
  let tab: Tab = 'xtream';
  let editing: PlaylistEntry | null = null;
  let liveTouched = false;
  // `fresh`: picked on this page; in edit mode the stored text is shown but not written back.
  let picked: { name: string; text: string; fresh: boolean } | null = null;
  let heading: { title: string; subtitle: string; subtitleParams?: Record<string, unknown>; save: string } = {
    title: 'login.title.add',
    subtitle: 'login.subtitle',
    save: 'login.action.save',
  };

  // ---- status box ------------------------------------------------------------------------------
  const setStatus = (style: StatusStyle, text: string) => {
    statusBox.hidden = false;
    statusBox.dataset.style = style;
    statusBox.textContent = text;
  };
  const clearStatus = () => {
    statusBox.hidden = true;
    statusBox.textContent = '';
    delete statusBox.dataset.style;
    byId('diagnostic-affordance').hidden = true;
  };

  // ---- headings --------------------------------------------------------------------------------
  const applyHeading = () => {
    // Texts with parameters are set here, not by the catalogue's attribute pass.
    for (const id of ['page-title', 'page-subtitle', 'saveBtn']) delete byId(id).dataset.i18n;
    byId('page-title').textContent = translate(heading.title);
    byId('page-subtitle').textContent = translate(heading.subtitle, heading.subtitleParams);
    saveBtn.textContent = translate(heading.save);
  };

  // ---- tabs ------------------------------------------------------------------------------------
  const showTab = (next: Tab) => {
    tab = next;
    for (const t of tabs) t.setAttribute('aria-selected', String(t.dataset.type === next));
    for (const p of panes) p.hidden = p.dataset.pane !== next;
    byId('epgDisableProviderRow').hidden = next !== 'xtream';
    testBtn.hidden = next === 'local-m3u';
    clearStatus();
  };
  for (const t of tabs) {
    t.addEventListener('click', () => {
      if (editing) return;
      showTab(t.dataset.type as Tab);
    });
  }

  // ---- accent ----------------------------------------------------------------------------------
  const accentButtons = Array.from(document.querySelectorAll<HTMLButtonElement>('#playlistAccent [data-accent]'));
  const setAccent = (name: string) => {
    for (const b of accentButtons) b.setAttribute('aria-checked', String(b.dataset.accent === name));
  };
  const getAccent = () => accentButtons.find((b) => b.getAttribute('aria-checked') === 'true')?.dataset.accent ?? '';
  for (const b of accentButtons) b.addEventListener('click', () => setAccent(b.dataset.accent ?? ''));

  // ---- server fields: credentials given as a player API link -----------------------------------
  // Read when the link is whole: pasted or dropped, and on leaving the field, testing and saving.
  const readLink = (server: HTMLInputElement, user: HTMLInputElement, pass: HTMLInputElement) => {
    const next = fieldsFromLink({ server: server.value, user: user.value, pass: pass.value });
    if (!next) return;
    server.value = next.server;
    user.value = next.user;
    pass.value = next.pass;
    setStatus('info', translate('login.status.credentialsExtracted'));
  };
  const extractInto = (server: HTMLInputElement, user: HTMLInputElement, pass: HTMLInputElement) => {
    server.addEventListener('input', (e) => {
      if (inputBringsLink((e as InputEvent).inputType)) readLink(server, user, pass);
    });
    server.addEventListener('blur', () => readLink(server, user, pass));
  };
  extractInto(input('serverUrl'), input('username'), input('password'));
  const readLinks = () => {
    readLink(input('serverUrl'), input('username'), input('password'));
    for (const r of mirrorInputs()) readLink(r.server, r.user, r.pass);
  };
  for (const id of ['serverUrl', 'username', 'password', 'm3uUrl']) {
    input(id).addEventListener('input', () => {
      byId('diagnostic-result').textContent = '';
    });
  }

  // ---- backup rows -----------------------------------------------------------------------------
  const addMirrorRow = (m: Partial<MirrorRow> = {}) => {
    // The server takes a line of its own, so the account fields below are wide enough for
    // their placeholders; rows after the first are set apart by a line.
    const row = document.createElement('div');
    row.className = 'grid grid-cols-[1fr_1fr_auto] gap-2 border-t border-line-soft pt-2 first:border-t-0 first:pt-0';
    row.dataset.mirrorRow = '';
    const field = (kind: string, value = '', placeholderKey = '') => {
      const f = document.createElement('input');
      f.className = 'field-input w-full';
      f.autocomplete = 'off';
      f.spellcheck = false;
      f.dataset.mirror = kind;
      f.value = value;
      if (placeholderKey) {
        f.placeholder = translate(placeholderKey);
        f.dataset.i18nAttr = `placeholder:${placeholderKey}`;
      }
      return f;
    };
    const server = field('server', m.serverUrl);
    server.placeholder = 'http://backup.example.com:8080';
    server.setAttribute('aria-label', translate('login.mirrors.rowLabel'));
    const user = field('user', m.username, 'login.mirrors.userPlaceholder');
    const pass = field('pass', m.password, 'login.mirrors.passPlaceholder');
    pass.type = 'password';
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'btn-icon';
    remove.textContent = '×';
    remove.dataset.mirrorRemove = '';
    remove.setAttribute('aria-label', translate('login.mirrors.remove'));
    remove.dataset.i18nAttr = 'aria-label:login.mirrors.remove';
    remove.addEventListener('click', () => row.remove());
    extractInto(server, user, pass);
    server.classList.add('col-span-2');
    // Beside the server field on screen, last in the tab order.
    remove.classList.add('col-start-3', 'row-start-1');
    row.append(server, user, pass, remove);
    mirrorsList.append(row);
    return row;
  };
  byId('mirrorsAddBtn').addEventListener('click', () => {
    addMirrorRow().querySelector<HTMLInputElement>('input')?.focus();
  });
  const mirrorInputs = () =>
    Array.from(mirrorsList.querySelectorAll<HTMLElement>('[data-mirror-row]')).map((row) => ({
      server: row.querySelector<HTMLInputElement>('[data-mirror="server"]')!,
      user: row.querySelector<HTMLInputElement>('[data-mirror="user"]')!,
      pass: row.querySelector<HTMLInputElement>('[data-mirror="pass"]')!,
    }));

  // ---- guide sources ---------------------------------------------------------------------------
  const addGuideRow = (url = '') => {
    const row = document.createElement('div');
    row.className = 'flex items-start gap-2';
    row.dataset.epgRow = '';
    const wrap = document.createElement('div');
    wrap.className = 'flex-1';
    const f = document.createElement('input');
    f.className = 'field-input w-full';
    f.autocomplete = 'off';
    f.spellcheck = false;
    f.value = url;
    f.dataset.epgUrl = '';
    f.placeholder = 'https://example.com/guide.xml.gz';
    f.addEventListener('blur', () => validateGuides());
    const badge = document.createElement('span');
    badge.className = 'mt-1 block text-xs';
    badge.dataset.epgBadge = '';
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'btn-icon';
    remove.textContent = '×';
    remove.setAttribute('aria-label', translate('login.epg.removeSource'));
    remove.dataset.i18nAttr = 'aria-label:login.epg.removeSource';
    remove.addEventListener('click', () => {
      row.remove();
      validateGuides();
    });
    wrap.append(f, badge);
    row.append(wrap, remove);
    epgList.append(row);
    return f;
  };
  byId('epgAddBtn').addEventListener('click', () => addGuideRow().focus());
  const guideRows = () =>
    Array.from(epgList.querySelectorAll<HTMLElement>('[data-epg-row]')).map((row) => ({
      field: row.querySelector<HTMLInputElement>('[data-epg-url]')!,
      badge: row.querySelector<HTMLElement>('[data-epg-badge]')!,
    }));
  const guideSettings = () => ({
    epgUrl: input('epgPrimary').value.trim(),
    additionalEpgUrls: guideRows().map((r) => r.field.value.trim()).filter(Boolean),
    disableProviderEpg: tab === 'xtream' && input('epgDisableProvider').checked,
  });
  const markText = (mark: string | null) =>
    mark === 'invalid' ? translate('login.epg.invalidUrl') : mark === 'duplicate' ? translate('login.epg.duplicateUrl') : '';
  function validateGuides(): boolean {
    const rows = guideRows();
    const v = validateGuideUrls(input('epgPrimary').value, rows.map((r) => r.field.value));
    const primaryStatus = byId('epgPrimaryStatus');
    const set = (field: HTMLInputElement, badge: HTMLElement, mark: string | null) => {
      if (mark) field.dataset.guideMark = mark;
      else delete field.dataset.guideMark;
      if (mark || badge.dataset.guideMarked) {
        badge.textContent = markText(mark);
        badge.dataset.guideMarked = mark ? '1' : '';
      }
    };
    set(input('epgPrimary'), primaryStatus, v.primary);
    rows.forEach((r, i) => set(r.field, r.badge, v.additional[i]));
    return v.ok;
  }
  input('epgPrimary').addEventListener('blur', () => validateGuides());

  let guideTest: AbortController | null = null;
  const epgTestBtn = byId<HTMLButtonElement>('epgTestBtn');
  const epgTestStatus = byId('epgTestStatus');
  epgTestBtn.hidden = !testGuideSource;
  epgTestBtn.addEventListener('click', async () => {
    if (!testGuideSource) return;
    if (!validateGuides()) {
      epgTestStatus.dataset.style = 'unavailable';
      epgTestStatus.textContent = translate('login.epg.invalidUrl');
      return;
    }
    const sources = [
      { url: input('epgPrimary').value.trim(), badge: byId('epgPrimaryStatus') },
      ...guideRows().map((r) => ({ url: r.field.value.trim(), badge: r.badge })),
    ].filter((s) => s.url);
    if (sources.length === 0) {
      epgTestStatus.dataset.style = 'expired';
      epgTestStatus.textContent = translate('login.epg.testNoSources');
      return;
    }
    guideTest?.abort();
    const mine = new AbortController();
    guideTest = mine;
    epgTestBtn.textContent = translate('login.epg.testButtonBusy');
    epgTestStatus.dataset.style = 'busy';
    epgTestStatus.textContent = translate('login.epg.testing', { count: sources.length });
    for (const s of sources) s.badge.textContent = translate('login.epg.sourceFetching');
    const results = await Promise.all(
      sources.map((s) =>
        testGuideSource(s.url, { signal: mine.signal }).catch((e): { ok: boolean; count?: number; error?: string } => ({ ok: false, error: String(e?.message ?? e) })),
      ),
    );
    if (guideTest !== mine) return;
    guideTest = null;
    epgTestBtn.textContent = translate('login.epg.testButton');
    let ok = 0;
    results.forEach((r, i) => {
      if (r.ok) ok++;
      sources[i].badge.textContent = r.ok
        ? translate('login.epg.sourceStatusOk', { count: r.count ?? 0 })
        : translate('login.epg.sourceStatusError', { error: r.error || UNKNOWN_ERROR });
    });
    epgTestStatus.dataset.style = ok === results.length ? 'active' : ok === 0 ? 'unavailable' : 'expired';
    epgTestStatus.textContent = translate('login.epg.testDone', { ok, total: results.length });
    epgTestStatus.classList.toggle('flash-ok', ok === results.length);
  });

  // ---- connection tests ------------------------------------------------------------------------
  const applyAutoLive = (r: SchemeResolution): boolean => {
    if (!wantsTsSwitch(r.test.allowedOutputFormats, liveTouched, liveSelect.value)) return false;
    liveSelect.value = 'ts';
    (byId('xtream-advanced') as HTMLDetailsElement).open = true;
    return true;
  };
  liveSelect.addEventListener('change', () => {
    liveTouched = true;
  });

  const xtreamFields = () => ({
    serverUrl: input('serverUrl').value.trim(),
    username: input('username').value.trim(),
    password: input('password').value.trim(),
  });

  /** Resolves the primary and every backup in parallel and writes the winning URLs back. */
  const resolveXtream = async () => {
    const primary = xtreamFields();
    const rows = mirrorInputs().filter((r) => r.server.value.trim());
    const mirrors = collectMirrors(
      rows.map((r) => ({ serverUrl: r.server.value, username: r.user.value, password: r.pass.value })),
      primary,
    );
    const candidates = [primary, ...mirrors];
    const resolved = await Promise.all(
      candidates.map((c) => resolveServerScheme(c).catch(() => unavailableResolution(c.serverUrl))),
    );
    input('serverUrl').value = resolved[0].serverUrl ?? primary.serverUrl;
    let m = 1;
    for (const r of rows) {
      if (m >= resolved.length) break;
      r.server.value = resolved[m].serverUrl ?? r.server.value;
      mirrors[m - 1].serverUrl = r.server.value;
      m++;
    }
    const switched = applyAutoLive(resolved[0]);
    return { primary: { ...primary, serverUrl: input('serverUrl').value }, mirrors, resolved, switched };
  };

  const xtreamReport = (resolved: SchemeResolution[], switched: boolean) => {
    const results: CandidateResult[] = resolved.map((r, i) => ({
      label: i === 0 ? translate('login.mirrors.primaryLabel') : translate('login.mirrors.candidateLabel', { n: i }),
      test: r.test,
    }));
    const { status, message } = candidatesSummary(results);
    const lines = [message];
    const note = schemeNote(resolved[0]);
    if (note) lines.push(note);
    if (!isNativeApp && status === 'unavailable' && isPrivateHost(input('serverUrl').value)) {
      lines.push(translate('login.status.privateHostHint'));
    }
    if (switched) lines.push(translate('login.status.liveContainerAuto'));
    setStatus(status, lines.join('\n'));
  };

  const m3uReport = (r: SchemeResolution) => {
    const lines = [m3uMessage(r.test)];
    const note = schemeNote(r);
    if (note) lines.push(note);
    if (!isNativeApp && r.test.status !== 'active' && isPrivateHost(r.url ?? '')) {
      lines.push(translate('login.status.privateHostHint'));
    }
    setStatus(r.test.status === 'active' ? 'active' : 'unavailable', lines.join('\n'));
  };

  testBtn.addEventListener('click', async () => {
    testBtn.disabled = true;
    try {
      if (tab === 'xtream') {
        readLinks();
        const f = xtreamFields();
        if (!f.serverUrl || !f.username || !f.password) return setStatus('unavailable', translate('login.status.fillFields'));
        setStatus('busy', translate('login.status.testing'));
        const { resolved, switched } = await resolveXtream();
        xtreamReport(resolved, switched);
      } else if (tab === 'm3u') {
        const url = input('m3uUrl').value.trim();
        if (!url) return setStatus('unavailable', translate('login.status.enterM3uUrl'));
        setStatus('busy', translate('login.status.fetching'));
        const r = await resolveM3UScheme(url);
        input('m3uUrl').value = r.url || url;
        m3uReport(r);
      }
      // The connection diagnostic is not in this build yet: its affordance stays hidden.
    } finally {
      testBtn.disabled = false;
    }
  });

  // ---- stream from a web page -----------------------------------------------------------------
  const fromWebsite = byId<HTMLButtonElement>('addFromWebsiteBtn');
  if (fromWebsite && SNIFFER_AVAILABLE) {
    fromWebsite.hidden = false;
    fromWebsite.addEventListener('click', () => void openAddFromWebsiteDialog());
  }

  // ---- playlist file ---------------------------------------------------------------------------
  const showPicked = (name: string) => {
    const label = byId('localFileName');
    delete label.dataset.i18n;
    label.textContent = name;
  };
  byId('localPickBtn').addEventListener('click', async () => {
    const got = await pickPlaylistFile(input('localFileInput'), isNativeApp);
    if (!got) return;
    if (!got.ok) return setStatus('unavailable', translate(got.key, got.params));
    const check = checkPlaylistText(got.text);
    if (!check.ok) return setStatus('unavailable', translate(check.key, check.params));
    picked = { name: got.name, text: got.text, fresh: true };
    showPicked(got.name);
    if (!input('title').value.trim()) input('title').value = titleFromFileName(got.name);
    setStatus('active', playlistOkText(parseM3U(got.text).entries.length));
  });

  // ---- setup code ------------------------------------------------------------------------------
  byId('setup-customer').addEventListener('click', () => {
    openSetupCodeDialog(async (account) => {
      let added: PlaylistEntry;
      try {
        added = await playlistStore.saveXtreamEntry({
          type: 'xtream',
          title: account.name,
          serverUrl: account.serverUrl,
          username: account.username,
          password: account.password,
        });
      } catch (e) {
        log.error('setup-code save failed:', e);
        setStatus('unavailable', translate('login.error.localSaveFailed'));
        return;
      }
      await dropParsedGuide(added._id);
      location.assign('/livetv');
    });
  });

  // ---- save ------------------------------------------------------------------------------------
  const common = () => ({
    title: input('title').value.trim(),
    emoji: input('playlistEmoji').value.trim(),
    accent: getAccent(),
  });
  const save = async (): Promise<boolean> => {
    if (!validateGuides()) {
      (byId('epg-sources') as HTMLDetailsElement).open = true;
      setStatus('unavailable', translate('login.epg.invalidUrl'));
      return false;
    }
    const guides = guideSettings();
    let saved: PlaylistEntry;
    if (tab === 'xtream') {
      readLinks();
      const f = xtreamFields();
      if (!f.serverUrl || !f.username || !f.password) {
        setStatus('unavailable', translate('login.status.allRequired'));
        return false;
      }
      setStatus('busy', translate('login.status.testing'));
      const { primary, mirrors } = await resolveXtream();
      const record = {
        type: 'xtream' as const,
        ...common(),
        serverUrl: primary.serverUrl,
        username: primary.username,
        password: primary.password,
        mirrors,
        liveContainer: liveSelect.value === 'ts' ? 'ts' : 'm3u8',
        ...guides,
      };
      saved = editing ? await updated(editing._id, record) : await playlistStore.saveXtreamEntry(record);
    } else if (tab === 'm3u') {
      const url = input('m3uUrl').value.trim();
      if (!url) {
        setStatus('unavailable', translate('login.status.enterM3uUrl'));
        return false;
      }
      setStatus('busy', translate('login.status.fetching'));
      const r = await resolveM3UScheme(url);
      input('m3uUrl').value = r.url || url;
      const record = { type: 'm3u' as const, ...common(), url: input('m3uUrl').value, epgUrl: guides.epgUrl, additionalEpgUrls: guides.additionalEpgUrls };
      saved = editing ? await updated(editing._id, record) : await playlistStore.addEntry(record);
    } else {
      if (!picked) {
        setStatus('unavailable', translate('login.status.localPickFirst'));
        return false;
      }
      const parsed = parseM3U(picked.text);
      const record = {
        type: 'local-m3u' as const,
        ...common(),
        title: input('title').value.trim() || titleFromFileName(picked.name),
        // An unchanged file keeps its stored text, even when it could not be read back here.
        ...(picked.fresh ? { content: picked.text, sourceName: picked.name } : {}),
        epgUrl: guides.epgUrl || parsed.epgUrl || '',
        additionalEpgUrls: guides.additionalEpgUrls,
      };
      saved = editing ? await updated(editing._id, record) : await playlistStore.addEntry(record);
      if (parsed.epgUrls.length) {
        try {
          localStorage.setItem(M3U_EPG_KEY + saved._id, parsed.epgUrls.join(','));
        } catch (e) {
          log.warn('could not keep the playlist guide URLs:', e);
        }
      }
      // The file's channels are local: build the catalogue now so the live page opens on them.
      try {
        await warmupActive(saved._id, { force: true });
      } catch (e) {
        log.warn('warm-up after saving the playlist file failed:', e);
      }
    }
    if (!editing || guideSettingsOf(editing) !== guideSettingsOf(saved)) await dropParsedGuide(saved._id);
    location.assign(editing ? '/' : '/livetv');
    return true;
  };
  const updated = async (id: string, patch: Record<string, unknown>): Promise<PlaylistEntry> => {
    await playlistStore.updateEntry(id, patch);
    return (await playlistStore.getEntries()).find((e) => e._id === id) ?? ({ ...editing, ...patch } as PlaylistEntry);
  };

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (saveBtn.disabled) return;
    saveBtn.disabled = true;
    try {
      await save();
    } catch (err) {
      log.error('save failed:', err);
      setStatus('unavailable', translate('login.error.localSaveFailed'));
    } finally {
      saveBtn.disabled = false;
    }
  });

  // ---- start: edit, demo or add ----------------------------------------------------------------
  const editId = params.get('edit');
  const entry = editId ? (await playlistStore.getEntries()).find((e) => e._id === editId) ?? null : null;
  if (entry && entry.type !== 'custom') {
    editing = entry;
    heading = { title: 'login.title.edit', subtitle: 'login.subtitle.edit', subtitleParams: { title: entry.title }, save: 'login.action.saveEdit' };
    showTab(entry.type as Tab);
    for (const t of tabs) t.disabled = t.dataset.type !== entry.type;
    input('title').value = entry.title ?? '';
    input('playlistEmoji').value = entry.emoji ?? '';
    setAccent(entry.accent ?? '');
    input('epgPrimary').value = entry.epgUrl ?? '';
    for (const u of entry.additionalEpgUrls ?? []) addGuideRow(u);
    input('epgDisableProvider').checked = !!entry.disableProviderEpg;
    if (entry.epgUrl || entry.additionalEpgUrls?.length || entry.disableProviderEpg) {
      (byId('epg-sources') as HTMLDetailsElement).open = true;
    }
    if (entry.type === 'xtream') {
      input('serverUrl').value = entry.serverUrl ?? '';
      input('username').value = entry.username ?? '';
      input('password').value = entry.password ?? '';
      for (const m of entry.mirrors ?? []) addMirrorRow(m);
      (byId('mirrors-section') as HTMLDetailsElement).open = (entry.mirrors ?? []).length > 0;
      liveSelect.value = entry.liveContainer === 'ts' ? 'ts' : 'm3u8';
      (byId('xtream-advanced') as HTMLDetailsElement).open = liveSelect.value === 'ts';
    } else if (entry.type === 'm3u') {
      input('m3uUrl').value = entry.url ?? '';
    } else {
      let text = '';
      try {
        text = await playlistStore.readLocalM3UContent(LOCAL_M3U_SCHEME + entry._id);
      } catch (e) {
        log.warn('could not read the stored playlist file:', e);
      }
      const name = entry.sourceName || entry.title;
      picked = { name, text, fresh: false };
      showPicked(name);
    }
    // The last real load's result per guide source, while the field still holds that URL.
    on(EPG_SOURCE_STATUS_EVENT, (d) => {
      if (!d || d.playlistId !== entry._id || !Array.isArray(d.sources)) return;
      const text = (s: { status: string; count?: number; error?: string }) =>
        s.status === 'ok'
          ? translate('login.epg.sourceStatusOk', { count: s.count ?? 0 })
          : translate('login.epg.sourceStatusError', { error: s.error || UNKNOWN_ERROR });
      for (const s of d.sources) {
        if (s.kind === 'primary' && input('epgPrimary').value.trim() === s.url) byId('epgPrimaryStatus').textContent = text(s);
        if (s.kind === 'additional') {
          const row = guideRows().find((r) => r.field.value.trim() === s.url);
          if (row) row.badge.textContent = text(s);
        }
      }
    });
  } else if (params.get('demo') === '1') {
    heading = { title: 'login.title.demo', subtitle: 'login.subtitle.demo', save: 'login.action.save' };
    showTab('m3u');
    input('title').value = translate('login.demo.title');
    input('m3uUrl').value = DEMO_PLAYLIST_URL;
    setStatus('info', translate('login.status.demoPrefilled'));
  } else {
    showTab('xtream');
  }
  applyHeading();
  on(LOCALE_CHANGED_EVENT, () => {
    applyHeading();
    validateGuides();
  });
  document.documentElement.dataset.loginReady = '1';
}
