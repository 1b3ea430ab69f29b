// The Android host's own video player, reached through its `AndroidVideo` bridge. The desktop
// has none, so on-demand and receiver playback stay with the embedded player and the progress
// events below never fire here.

export const ANDROID_NATIVE_PROGRESS_EVENT = 'xt:android-native-progress';

type VideoBridge = { launchVod?: (...args: unknown[]) => unknown };

export function hasNativeVideoLauncher(): boolean {
  const bridge = (globalThis as { AndroidVideo?: VideoBridge }).AndroidVideo;
  return typeof bridge?.launchVod === 'function';
}
