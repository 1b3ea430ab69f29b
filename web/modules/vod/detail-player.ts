// The embedded player of a detail page and the play steps the movie and series pages share: the
// stream probe over a URL builder, then the VOD mount with this program's collaborators. The page
// keeps what it plays and how progress is stored; this keeps the player and its attachments.

import { translate } from '../../i18n/i18n';
import { log, redactSecrets } from '../core/log';
import { invoke, isNativeHost, listen } from '../native/native';
import type { Creds } from '../playlists/playlist-entry';
import { providerFetch } from '../provider/provider-fetch';
import { resolveStreamCandidate } from '../provider/xtream-api';
import { getDownloadDir, getPlayerBackend, getUserAgent } from '../stores/app-settings';
import { listMp4AudioTracks, mountPlayer, type PlayerHandle } from '../player/player-runtime';
import { vodAudioProxy } from '../player/vod-audio-proxy';
import { hasDefaultExternalPlayer, reportLaunchFallback } from '../player/external-player-button';
import { createExternalLauncher, externalPlayersAvailable } from '../player/external-launch';
import { checkExternalPlayerUrl } from '../player/external-player-url';
import { showToast } from '../ui/toast';
import { createPlaybackToasts } from './vod-failure';
import { mountVod, unavailableRemuxClient, type VodMountContext, type VodMountDeps, type VodProxySession, type VodRemuxClient } from './vod-mount';
import { AlternativeCache } from './vod-plan';
import type { AudioSwitcher } from './vod-audio-switcher';
import { createRemuxPinStore } from './vod-remux-pins';
import { createDetailInstruments } from './detail-instruments';
import { createDetailDisplay } from './detail-display';
import { createSubtitleDelayControl } from './vod-subtitle-delay';

export interface DetailPlayerOptions {
  tag: string;
  posterEl: HTMLElement;
  playerWrap: HTMLElement;
  videoEl: HTMLVideoElement;
  remux?: VodRemuxClient;
  /** Plays the item again from the start of its play sequence (a remux retried after a failed direct start). */
  replay: () => void;
  extras?: Pick<VodMountDeps, 'attachQualityChip' | 'health'>;
  /** The page's "Playback stats" and "Stream health log" buttons, when it has them. */
  statsButton?: HTMLButtonElement | null;
  healthButton?: HTMLButtonElement | null;
  /** The page's "Display mode" and picture-in-picture buttons, when it has them. */
  scaleButton?: HTMLButtonElement | null;
  pipButton?: HTMLButtonElement | null;
  /** The page's "Subtitle delay" button; its dialog gets this id. */
  subtitleDelay?: { button: HTMLButtonElement | null; dialogId: string };
}

/** What a page tells the mount about the item it plays; the player parts come from here. */
export type DetailMountRequest = Pick<
  VodMountContext,
  | 'playSrc'
  | 'remuxContentKind'
  | 'contentId'
  | 'playlistId'
  | 'resumePos'
  | 'savedProgress'
  | 'nameHintSource'
  | 'prematureEndedLogTag'
  | 'isStale'
  | 'getKnownDurationSeconds'
  | 'hasActiveContent'
  | 'writeProgress'
  | 'markContentCompleted'
  | 'localDownloadPath'
> & {
  /** What the stream health log calls this play. */
  healthLabel: string;
};

export function createDetailPlayer(o: DetailPlayerOptions) {
  const desktop = isNativeHost() && !/android/i.test(navigator.userAgent);
  const remux = o.remux ?? (desktop ? vodAudioProxy() : unavailableRemuxClient);
  const alternatives = new AlternativeCache();
  const pins = createRemuxPinStore(typeof localStorage === 'undefined' ? null : localStorage);
  let handle: PlayerHandle | null = null;
  let session: VodProxySession | null = null;
  let stopWatchdog: (() => void) | null = null;
  let detachChip: (() => void) | null = null;
  let switcher: AudioSwitcher | null = null;
  let discovery: AbortController | null = null;
  let video = o.videoEl;
  const instruments = createDetailInstruments({
    playerWrap: o.playerWrap,
    getHandle: () => handle,
    statsButton: o.statsButton,
    healthButton: o.healthButton,
  });
  const display = createDetailDisplay({ playerWrap: o.playerWrap, getHandle: () => handle, scaleButton: o.scaleButton, pipButton: o.pipButton });
  const delayButton = o.subtitleDelay?.button;
  const subtitleDelay = delayButton
    ? createSubtitleDelayControl({
        dialogId: o.subtitleDelay!.dialogId,
        button: delayButton,
        nudge: (delta) => handle?.subtitleDelay(delta) ?? null,
        getMediaElement: () => handle?.getMediaElement() ?? null,
      })
    : null;
  if (subtitleDelay) document.addEventListener('keydown', (e) => subtitleDelay.handleKeydown(e));

  // A back-end puts its own root in the page's video element's place and takes it along when it
  // goes: the next player mounts on a fresh element of the same kind.
  function pageVideo(): HTMLVideoElement {
    if (!video.isConnected) {
      const fresh = video.cloneNode(false) as HTMLVideoElement;
      o.playerWrap.replaceChildren(fresh);
      video = fresh;
    }
    return video;
  }

  /** Ends the audio switcher, the proxy session, the stall watchdog and the quality chip of the last play. */
  function teardown(): void {
    discovery?.abort();
    discovery = null;
    switcher?.dispose();
    switcher = null;
    stopWatchdog?.();
    stopWatchdog = null;
    detachChip?.();
    detachChip = null;
    session?.stop();
    session = null;
  }

  function release(): void {
    teardown();
    instruments.stopped();
    display.stopped();
    subtitleDelay?.teardown();
    if (handle) {
      try {
        handle.pause();
        void handle.dispose();
      } catch (e) {
        log.warn(`${o.tag} player dispose failed:`, e);
      }
    }
    handle = null;
  }

  async function ensureEmbeddedPlayer(): Promise<PlayerHandle | null> {
    if (handle) return handle;
    let backend = getPlayerBackend();
    // mpv or VLC had their turn before the mount: a page player is the embedded default.
    if (backend === 'mpv' || backend === 'vlc') backend = 'artplayer';
    const m = await mountPlayer(pageVideo(), backend, { fluid: true, aspectRatio: '16:9', preload: 'auto', autoplay: false, liveui: false } as never);
    if (m.kind !== 'embedded') return null;
    handle = m.handle;
    return handle;
  }

  /** The builder's URL on the first server candidate that answers; "" when the probe itself fails. */
  async function probe(builder: (c: Creds) => string): Promise<string> {
    return resolveStreamCandidate(builder).catch((e) => {
      log.warn(`${o.tag} stream probe failed:`, e);
      return '';
    });
  }

  /**
   * With mpv or VLC as the player back-end the item plays there (a finished download from its
   * file); false when it could not, and the page's own player takes it.
   */
  async function launchBackend(req: Omit<DetailMountRequest, 'healthLabel'>): Promise<boolean> {
    const kind = getPlayerBackend();
    if ((kind !== 'mpv' && kind !== 'vlc') || !externalPlayersAvailable()) return false;
    let src = req.localDownloadPath ?? '';
    if (!src.startsWith('/')) {
      const checked = checkExternalPlayerUrl(req.playSrc);
      if (!checked.ok) {
        log.warn(`${o.tag} not handed to ${kind}:`, checked.reason);
        return false;
      }
      src = checked.url;
    }
    showToast({ title: translate('settings.playback.launching', { player: kind.toUpperCase() }), duration: 2000 });
    try {
      await createExternalLauncher(kind).launch(src, { resumeSeconds: req.resumePos, userAgent: getUserAgent() || undefined });
      return true;
    } catch (e) {
      reportLaunchFallback(e, kind, o.tag);
      return false;
    }
  }

  async function mount({ healthLabel, ...req }: DetailMountRequest): Promise<void> {
    teardown();
    if (await launchBackend(req)) return;
    if (req.isStale()) return;
    instruments.label(healthLabel);
    display.item(req.playlistId ? { playlistId: req.playlistId, kind: req.remuxContentKind === 'movie' ? 'vod' : 'series', id: Number(req.contentId) } : null);
    const toasts = createPlaybackToasts(
      () => {
        o.posterEl.hidden = false;
        o.playerWrap.hidden = true;
      },
      { t: (k, p) => translate(k, p), toast: showToast, hasExternalPlayer: hasDefaultExternalPlayer },
    );
    await mountVod(
      {
        ...req,
        mimeFallbackSrc: req.playSrc,
        localDownloadPath: req.localDownloadPath ?? null,
        logTag: o.tag,
        posterEl: o.posterEl,
        playerWrap: o.playerWrap,
        videoEl: handle ? video : pageVideo(),
        ensureEmbeddedPlayer,
        setupPlayerUi: () => {
          instruments.playerReady();
          display.playerReady();
          subtitleDelay?.setup();
        },
        applyVideoScale: () => display.apply(),
        toasts,
        setActiveSession: (s) => {
          if (session && session !== s) session.stop();
          session = s;
        },
        replaceStallWatchdog: (stop) => {
          if (stopWatchdog && stopWatchdog !== stop) stopWatchdog();
          stopWatchdog = stop;
        },
        setQualityChipDetach: (detach) => {
          detachChip?.();
          detachChip = detach;
        },
        setAudioSwitcher: (s) => {
          if (switcher && switcher !== s) switcher.dispose();
          switcher = s;
        },
        getAudioSwitcher: () => switcher,
        setAudioDiscoveryController: (c) => {
          if (discovery && discovery !== c) discovery.abort();
          discovery = c;
        },
        retirePreviousPlaybackAndRetryRemux: () => {
          if (req.isStale()) return;
          teardown();
          o.replay();
        },
      },
      {
        desktop,
        remux,
        invoke: (cmd, args) => invoke(cmd, args),
        listen: (event, cb) => listen(event, cb),
        pins,
        listMp4AudioTracks,
        sniff: { fetch: (url, init) => providerFetch(url, { ...init, logKind: 'media' }), log, redact: redactSecrets },
        alternatives,
        userAgent: () => getUserAgent() || navigator.userAgent,
        downloadDir: () => getDownloadDir() || null,
        log,
        errorToast: (title) => showToast({ variant: 'error', title }),
        t: (k) => translate(k),
        health: instruments.health,
        ...o.extras,
      },
    );
  }

  /** The hero again in the player's place. */
  function showPoster(): void {
    o.posterEl.hidden = false;
    o.playerWrap.hidden = true;
  }

  return {
    teardown,
    release,
    showPoster,
    probe,
    mount,
    /** The media element while a player exists. */
    media: (): HTMLMediaElement | null => handle?.getMediaElement() ?? null,
    /** The audio tracks the current play offers, while it has a switcher. */
    audioSource: () => switcher?.source ?? null,
  };
}

export type DetailPlayer = ReturnType<typeof createDetailPlayer>;
