// Inline Tabler outline icons, drawn 1em square in the current colour and hidden from
// assistive technology. Only the icons the pages use are imported, so the bundle stays small.
import trashSrc from '@tabler/icons/outline/trash.svg?raw';
import shoppingCartSrc from '@tabler/icons/outline/shopping-cart.svg?raw';
import pencilSrc from '@tabler/icons/outline/pencil.svg?raw';
import checkSrc from '@tabler/icons/outline/check.svg?raw';
import copySrc from '@tabler/icons/outline/copy.svg?raw';
import sparklesSrc from '@tabler/icons/outline/sparkles.svg?raw';
import xSrc from '@tabler/icons/outline/x.svg?raw';
import infoCircleSrc from '@tabler/icons/outline/info-circle.svg?raw';
import chevronDownSrc from '@tabler/icons/outline/chevron-down.svg?raw';
import alertTriangleSrc from '@tabler/icons/outline/alert-triangle.svg?raw';
import externalLinkSrc from '@tabler/icons/outline/external-link.svg?raw';
import aspectRatioSrc from '@tabler/icons/outline/aspect-ratio.svg?raw';
import arrowUpSrc from '@tabler/icons/outline/arrow-up.svg?raw';
import arrowDownSrc from '@tabler/icons/outline/arrow-down.svg?raw';
import arrowLeftSrc from '@tabler/icons/outline/arrow-left.svg?raw';
import gripVerticalSrc from '@tabler/icons/outline/grip-vertical.svg?raw';
import downloadSrc from '@tabler/icons/outline/download.svg?raw';
import worldSrc from '@tabler/icons/outline/world.svg?raw';
import playlistAddSrc from '@tabler/icons/outline/playlist-add.svg?raw';
import plusSrc from '@tabler/icons/outline/plus.svg?raw';
import badgeCcSrc from '@tabler/icons/outline/badge-cc.svg?raw';
import dotsSrc from '@tabler/icons/outline/dots.svg?raw';
import clockEditSrc from '@tabler/icons/outline/clock-edit.svg?raw';
import languageSrc from '@tabler/icons/outline/language.svg?raw';
import dice5Src from '@tabler/icons/outline/dice-5.svg?raw';
import refreshSrc from '@tabler/icons/outline/refresh.svg?raw';
import userSrc from '@tabler/icons/outline/user.svg?raw';
import deviceTvSrc from '@tabler/icons/outline/device-tv.svg?raw';
import playerPlaySrc from '@tabler/icons/outline/player-play.svg?raw';
import playerPauseSrc from '@tabler/icons/outline/player-pause.svg?raw';
import playerStopSrc from '@tabler/icons/outline/player-stop.svg?raw';
import playerTrackNextSrc from '@tabler/icons/outline/player-track-next.svg?raw';
import playerTrackPrevSrc from '@tabler/icons/outline/player-track-prev.svg?raw';
import rewindBackward30Src from '@tabler/icons/outline/rewind-backward-30.svg?raw';
import rewindForward30Src from '@tabler/icons/outline/rewind-forward-30.svg?raw';
import volumeSrc from '@tabler/icons/outline/volume.svg?raw';
import volumeOffSrc from '@tabler/icons/outline/volume-off.svg?raw';
import searchSrc from '@tabler/icons/outline/search.svg?raw';
import starSrc from '@tabler/icons/outline/star.svg?raw';
import layoutListSrc from '@tabler/icons/outline/layout-list.svg?raw';
import paletteSrc from '@tabler/icons/outline/palette.svg?raw';
import typographySrc from '@tabler/icons/outline/typography.svg?raw';
import arrowsShuffleSrc from '@tabler/icons/outline/arrows-shuffle.svg?raw';
import homeSrc from '@tabler/icons/outline/home.svg?raw';
import movieSrc from '@tabler/icons/outline/movie.svg?raw';
import stack2Src from '@tabler/icons/outline/stack-2.svg?raw';
import bookmarkSrc from '@tabler/icons/outline/bookmark.svg?raw';
import calendarTimeSrc from '@tabler/icons/outline/calendar-time.svg?raw';
import castSrc from '@tabler/icons/outline/cast.svg?raw';
import settingsSrc from '@tabler/icons/outline/settings.svg?raw';
import layoutGridSrc from '@tabler/icons/outline/layout-grid.svg?raw';
import minusSrc from '@tabler/icons/outline/minus.svg?raw';
import squareSrc from '@tabler/icons/outline/square.svg?raw';
import squaresSrc from '@tabler/icons/outline/squares.svg?raw';
import layoutSidebarLeftCollapseSrc from '@tabler/icons/outline/layout-sidebar-left-collapse.svg?raw';
import layoutSidebarLeftExpandSrc from '@tabler/icons/outline/layout-sidebar-left-expand.svg?raw';

/** Tabler's file with the 1em size, a name class and aria-hidden. */
export function inlineIcon(source: string, name: string): string {
  return source
    .replace(/\s*\n\s*/g, ' ')
    .replace(/ width="24"/, ' width="1em"')
    .replace(/ height="24"/, ' height="1em"')
    .replace(/ class="[^"]*"/, ` class="tabler-icon tabler-icon-${name}" aria-hidden="true" focusable="false"`)
    .replace(/> </g, '><')
    .trim();
}

export const ICONS = {
  'trash': inlineIcon(trashSrc, 'trash'),
  'pencil': inlineIcon(pencilSrc, 'pencil'),
  'check': inlineIcon(checkSrc, 'check'),
  'copy': inlineIcon(copySrc, 'copy'),
  'sparkles': inlineIcon(sparklesSrc, 'sparkles'),
  'x': inlineIcon(xSrc, 'x'),
  'info-circle': inlineIcon(infoCircleSrc, 'info-circle'),
  'chevron-down': inlineIcon(chevronDownSrc, 'chevron-down'),
  'alert-triangle': inlineIcon(alertTriangleSrc, 'alert-triangle'),
  'external-link': inlineIcon(externalLinkSrc, 'external-link'),
  'aspect-ratio': inlineIcon(aspectRatioSrc, 'aspect-ratio'),
  'arrow-up': inlineIcon(arrowUpSrc, 'arrow-up'),
  'arrow-down': inlineIcon(arrowDownSrc, 'arrow-down'),
  'arrow-left': inlineIcon(arrowLeftSrc, 'arrow-left'),
  'grip-vertical': inlineIcon(gripVerticalSrc, 'grip-vertical'),
  'download': inlineIcon(downloadSrc, 'download'),
  'world': inlineIcon(worldSrc, 'world'),
  'playlist-add': inlineIcon(playlistAddSrc, 'playlist-add'),
  'plus': inlineIcon(plusSrc, 'plus'),
  'badge-cc': inlineIcon(badgeCcSrc, 'badge-cc'),
  'dots': inlineIcon(dotsSrc, 'dots'),
  'clock-edit': inlineIcon(clockEditSrc, 'clock-edit'),
  'language': inlineIcon(languageSrc, 'language'),
  'dice-5': inlineIcon(dice5Src, 'dice-5'),
  'refresh': inlineIcon(refreshSrc, 'refresh'),
  'user': inlineIcon(userSrc, 'user'),
  'device-tv': inlineIcon(deviceTvSrc, 'device-tv'),
  'player-play': inlineIcon(playerPlaySrc, 'player-play'),
  'player-pause': inlineIcon(playerPauseSrc, 'player-pause'),
  'player-stop': inlineIcon(playerStopSrc, 'player-stop'),
  'player-track-next': inlineIcon(playerTrackNextSrc, 'player-track-next'),
  'player-track-prev': inlineIcon(playerTrackPrevSrc, 'player-track-prev'),
  'rewind-backward-30': inlineIcon(rewindBackward30Src, 'rewind-backward-30'),
  'rewind-forward-30': inlineIcon(rewindForward30Src, 'rewind-forward-30'),
  'volume': inlineIcon(volumeSrc, 'volume'),
  'volume-off': inlineIcon(volumeOffSrc, 'volume-off'),
  'search': inlineIcon(searchSrc, 'search'),
  'star': inlineIcon(starSrc, 'star'),
  'layout-list': inlineIcon(layoutListSrc, 'layout-list'),
  'palette': inlineIcon(paletteSrc, 'palette'),
  'typography': inlineIcon(typographySrc, 'typography'),
  'arrows-shuffle': inlineIcon(arrowsShuffleSrc, 'arrows-shuffle'),
  'home': inlineIcon(homeSrc, 'home'),
  'movie': inlineIcon(movieSrc, 'movie'),
  'stack-2': inlineIcon(stack2Src, 'stack-2'),
  'bookmark': inlineIcon(bookmarkSrc, 'bookmark'),
  'calendar-time': inlineIcon(calendarTimeSrc, 'calendar-time'),
  'cast': inlineIcon(castSrc, 'cast'),
  'settings': inlineIcon(settingsSrc, 'settings'),
  'shopping-cart': inlineIcon(shoppingCartSrc, 'shopping-cart'),
  'layout-grid': inlineIcon(layoutGridSrc, 'layout-grid'),
  'minus': inlineIcon(minusSrc, 'minus'),
  'square': inlineIcon(squareSrc, 'square'),
  'squares': inlineIcon(squaresSrc, 'squares'),
  'layout-sidebar-left-collapse': inlineIcon(layoutSidebarLeftCollapseSrc, 'layout-sidebar-left-collapse'),
  'layout-sidebar-left-expand': inlineIcon(layoutSidebarLeftExpandSrc, 'layout-sidebar-left-expand'),
} as const;

export type IconName = keyof typeof ICONS;

export const trashIcon = ICONS['trash'];
export const pencilIcon = ICONS['pencil'];
export const checkIcon = ICONS['check'];
export const copyIcon = ICONS['copy'];
export const sparklesIcon = ICONS['sparkles'];
export const xIcon = ICONS['x'];
export const infoCircleIcon = ICONS['info-circle'];
export const chevronDownIcon = ICONS['chevron-down'];
export const alertTriangleIcon = ICONS['alert-triangle'];
export const externalLinkIcon = ICONS['external-link'];
export const aspectRatioIcon = ICONS['aspect-ratio'];
export const arrowUpIcon = ICONS['arrow-up'];
export const arrowDownIcon = ICONS['arrow-down'];
export const arrowLeftIcon = ICONS['arrow-left'];
export const gripVerticalIcon = ICONS['grip-vertical'];
export const downloadIcon = ICONS['download'];
export const worldIcon = ICONS['world'];
export const playlistAddIcon = ICONS['playlist-add'];
export const badgeCcIcon = ICONS['badge-cc'];
export const dotsIcon = ICONS['dots'];
export const clockEditIcon = ICONS['clock-edit'];
export const languageIcon = ICONS['language'];
export const dice5Icon = ICONS['dice-5'];
export const refreshIcon = ICONS['refresh'];
export const userIcon = ICONS['user'];
export const deviceTvIcon = ICONS['device-tv'];
export const playerPlayIcon = ICONS['player-play'];
export const playerPauseIcon = ICONS['player-pause'];
export const playerStopIcon = ICONS['player-stop'];
export const playerTrackNextIcon = ICONS['player-track-next'];
export const playerTrackPrevIcon = ICONS['player-track-prev'];
export const rewindBackward30Icon = ICONS['rewind-backward-30'];
export const rewindForward30Icon = ICONS['rewind-forward-30'];
export const volumeIcon = ICONS['volume'];
export const volumeOffIcon = ICONS['volume-off'];
export const searchIcon = ICONS['search'];
export const starIcon = ICONS['star'];
export const layoutListIcon = ICONS['layout-list'];
export const paletteIcon = ICONS['palette'];
export const typographyIcon = ICONS['typography'];
export const arrowsShuffleIcon = ICONS['arrows-shuffle'];
