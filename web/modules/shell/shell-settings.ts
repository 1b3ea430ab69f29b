// The app settings the page frame reads, in one place so the frame names only what it needs.
export {
  getCloseToTray,
  getEffectiveReceiverDeviceName,
  getHapticsEnabled,
  getPerfMode,
  getReceiverModeEnabled,
  getUiSoundsEnabled,
  syncCloseToTrayToBackend,
} from '../stores/app-settings';
