// What sits around the Live TV player while a channel plays: the "current" strip with its
// "More actions" menu and external-player button, the idle card's texts while an external player
// has the stream, the display mode of the channel, and radio mode (live-radio).

import { translate } from '../../i18n/i18n';
import { CHANNEL_VIDEO_SCALE_CHANGED_EVENT, LIVE_STATE_EVENT, LOCALE_CHANGED_EVENT, VIDEO_SCALE_EVENT, on } from '../core/events';
import { channelIdentityLabel } from '../core/format';
import { getMonoAudioEnabled, getVideoScale, setMonoAudioEnabled, setVideoScale, createVideoScaleController } from '../stores/app-settings';
import { prefs } from '../stores/preferences';
import { openVideoScaleDialog, togglePictureInPicture, videoScaleLabelKey } from '../player/quality-badge';
import { showToast } from '../ui/toast';
import { el } from '../ui/dom';
import { MENU_EDGE_PX, dismissMenuOn } from './livetv-menu';
import { createRadioDisplay, type RadioChannel } from './live-radio';
import type { LiveChannelRef, LivePlayback, LiveRadioHooks } from './live-playback';

const KIND = 'live';
const APPLY_ALL_TOAST_MS = 2200;

export interface CurrentChannel extends RadioChannel {
  chno?: number | null;
  isRadio?: boolean;
  hevc?: boolean;
}

export interface LiveChromeOptions {
  playerWrap: HTMLElement;
  current: HTMLElement;
  idle: HTMLElement | null;
  radioDisplay: HTMLElement;
  playlistId(): string;
  playback(): LivePlayback | null;
  /** The channel the page shows (for names and the automatic radio switch). */
  channelOf(id: string): CurrentChannel | null;
  nowPlaying(channelId: string): string | null;
  uncategorized(): string;
}

/** Where a menu opened from a button goes: under it, right-aligned, kept 8 px inside the window. */
export function placeUnder(
  size: { width: number; height: number },
  win: { width: number; height: number },
  anchor: { right: number; bottom: number },
): { left: number; top: number } {
  const clamp = (v: number, span: number, max: number) => Math.max(MENU_EDGE_PX, Math.min(v, max - span - MENU_EDGE_PX));
  return { left: clamp(anchor.right - size.width, size.width, win.width), top: clamp(anchor.bottom + 4, size.height, win.height) };
}

export function createLiveChrome(o: LiveChromeOptions) {
  // Channels whose audio-only mode the user switched off: no automatic radio for them again.
  const optedOut = new Set<string>();
  const optKey = (id: string | number) => `${o.playlistId()}:${id}`;
  const radio = createRadioDisplay({ wrap: o.playerWrap, display: o.radioDisplay, nowPlaying: o.nowPlaying, uncategorized: o.uncategorized });
  const scale = createVideoScaleController(() => o.playerWrap);
  let shown: CurrentChannel | null = null;
  let external: { refresh(): void; dispose(): void } | null = null;
  let closeMenu: (() => void) | null = null;

  const radioHooks: LiveRadioHooks = {
    enter: (ch, how) => radio.enter(o.channelOf(String(ch.id)) ?? ch, how),
    leave: () => radio.leave(),
    mayPromote: (ch: LiveChannelRef) => !!o.channelOf(String(ch.id)) && !optedOut.has(optKey(ch.id)),
  };

  // ---- display mode ---------------------------------------------------------------------------

  const modeOf = (id: string | number) => prefs.getVideoScaleOverride(o.playlistId(), KIND, Number(id)) ?? getVideoScale();
  function applyMode(): void {
    if (shown) scale.apply(modeOf(shown.id));
  }
  on(VIDEO_SCALE_EVENT, applyMode);
  on(CHANNEL_VIDEO_SCALE_CHANGED_EVENT, (d) => {
    if (shown && d.playlistId === o.playlistId() && d.kind === KIND && (d.itemId === null || String(d.itemId) === String(shown.id))) applyMode();
  });

  async function chooseMode(ch: CurrentChannel, back: HTMLElement): Promise<void> {
    const pid = o.playlistId();
    const chosen = await openVideoScaleDialog({ currentMode: modeOf(ch.id), onPreview: (m) => scale.apply(m), applyAllLabelKey: 'stream.scale.applyAll' });
    if (chosen) {
      if (chosen.applyToAll) {
        prefs.clearAllVideoScaleOverrides(pid, KIND);
        setVideoScale(chosen.mode);
        showToast({ title: translate('stream.scale.toastAllChannels', { mode: translate(videoScaleLabelKey(chosen.mode)) }), duration: APPLY_ALL_TOAST_MS });
      } else {
        prefs.setVideoScaleOverride(pid, KIND, Number(ch.id), chosen.mode);
      }
    }
    // A dialog closed without a choice leaves its preview: the stored mode again.
    applyMode();
    if (back.isConnected) back.focus();
  }

  // ---- the more-actions menu ------------------------------------------------------------------

  function openMenu(button: HTMLElement): void {
    const ch = shown;
    const playback = o.playback();
    if (!ch || !playback) return;
    const menu = el('div', { className: 'livetv-menu', id: 'livetv-more-menu', attrs: { role: 'menu' } });
    const close = () => {
      if (closeMenu !== close) return;
      closeMenu = null;
      detach();
      menu.remove();
      button.setAttribute('aria-expanded', 'false');
    };
    const item = (key: string, action: () => void) => {
      const b = el('button', { text: translate(key), attrs: { role: 'menuitem' }, data: { action: key } });
      b.addEventListener('click', () => {
        close();
        action();
      });
      menu.append(b);
    };
    const check = (key: string, checked: boolean, toggle: (on: boolean) => void) => {
      const b = el('button', { text: translate(key), attrs: { role: 'menuitemcheckbox', 'aria-checked': String(checked) }, data: { action: key } });
      b.addEventListener('click', () => {
        close();
        toggle(!checked);
      });
      menu.append(b);
    };

    if ((document as Document & { pictureInPictureEnabled?: boolean }).pictureInPictureEnabled) {
      item('detail.action.pip', () => void togglePictureInPicture(playback.handle()));
    }
    item('stream.scale.button', () => void chooseMode(ch, button));
    if (!ch.isRadio) {
      const id = String(ch.id);
      check('livetv.audioOnly', playback.isAudioOnly(id) || radio.channelId() === id, (want) => {
        if (want) optedOut.delete(optKey(id));
        else optedOut.add(optKey(id));
        playback.setAudioOnly(want);
      });
    }
    check('settings.monoAudio.title', getMonoAudioEnabled(), (want) => setMonoAudioEnabled(want));
    check('player.stats.title', playback.stats().isOverlayVisible(), () => playback.stats().toggleOverlay());
    item('detail.action.healthLog', () => void playback.stats().openHealthDialog());
    // "Play on TV" joins once casting exists.

    closeMenu?.();
    document.body.append(menu);
    const r = button.getBoundingClientRect();
    const pos = placeUnder({ width: menu.offsetWidth, height: menu.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }, { right: r.right, bottom: r.bottom });
    menu.style.left = `${pos.left}px`;
    menu.style.top = `${pos.top}px`;
    closeMenu = close;
    // The button's own press toggles the menu, so it does not count as a press outside.
    const detach = dismissMenuOn(menu, close, { back: () => button.focus(), except: button });
    button.setAttribute('aria-expanded', 'true');
    menu.querySelector<HTMLElement>('button')?.focus();
  }

  // ---- the "current" strip ---------------------------------------------------------------------

  function paintCurrent(ch: CurrentChannel): void {
    shown = ch;
    external?.dispose();
    external = null;
    closeMenu?.();
    const name = ch.name || translate('livetv.channelFallback', { id: String(ch.id) });
    const more = el('button', {
      className: 'btn livetv-current__more',
      id: 'livetv-more-actions',
      text: '⋯',
      attrs: { 'aria-haspopup': 'menu', 'aria-expanded': 'false', 'aria-label': translate('livetv.moreActions'), title: translate('livetv.moreActions') },
    });
    more.addEventListener('click', () => (closeMenu ? closeMenu() : openMenu(more)));
    const ext = el('button', { className: 'btn livetv-current__external', id: 'livetv-external', hidden: true }, el('span', { data: { label: '' } }));
    const parts: (Node | string)[] = [
      el('span', { className: 'status-badge status-badge--on', text: translate('livetv.statusOn') }),
      el('span', { className: 'livetv-current__name', text: `${channelIdentityLabel(ch.chno, ch.id)}: ${name}` }),
    ];
    if (ch.hevc) parts.push(el('span', { className: 'status-badge livetv-row__hevc', text: 'HEVC', attrs: { title: translate('livetv.hevcBadge.tooltip') } }));
    o.current.replaceChildren(el('span', { className: 'livetv-current__title' }, ...parts), el('span', { className: 'livetv-current__actions' }, more, ext));
    const playback = o.playback();
    if (playback) external = playback.bindExternalButton(ext);
    applyMode();
  }

  // ---- idle texts ------------------------------------------------------------------------------

  const idleText = (cls: string) => o.idle?.querySelector<HTMLElement>(cls) ?? null;
  let externalState: { kind: string; name: string } | null = null;
  function paintIdle(): void {
    const [eyebrow, title, sub] = ['.livetv-idle__eyebrow', '.livetv-idle__title', '.livetv-idle__sub'].map(idleText);
    if (!eyebrow || !title || !sub) return;
    if (externalState) {
      const kind = externalState.kind.toUpperCase();
      eyebrow.textContent = kind;
      title.textContent = translate('livetv.nowPlayingIn', { player: kind });
      sub.textContent = externalState.name;
    } else {
      eyebrow.textContent = translate('livetv.idle');
      title.textContent = translate('livetv.pickChannel');
      sub.textContent = translate('livetv.pickChannelHelper');
    }
    o.idle?.toggleAttribute('data-external', !!externalState);
  }
  on(
    LIVE_STATE_EVENT,
    (d) => {
      if (d.state === 'external') {
        const ch = d.channelId ? o.channelOf(String(d.channelId)) : shown;
        externalState = { kind: d.player, name: ch?.name ?? shown?.name ?? '' };
        paintIdle();
      } else if (d.state === 'playing' && externalState) {
        externalState = null;
        paintIdle();
      }
    },
    { target: o.playerWrap },
  );
  on(LOCALE_CHANGED_EVENT, () => {
    if (externalState) paintIdle();
    if (shown && !o.current.dataset.replay) paintCurrent(shown);
  });

  return {
    radioHooks,
    paintCurrent,
    refreshNowPlaying: () => radio.refreshNowPlaying(),
    /** The strip stands for a replay now: the chrome's buttons go with the channel strip. */
    clearCurrent(): void {
      external?.dispose();
      external = null;
      closeMenu?.();
      shown = null;
    },
  };
}
