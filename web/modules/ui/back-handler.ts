// The back request (remote back key, Escape in players): registered steps first, newest first,
// then the open dialog, popover or fullscreen.
type BackStep = () => boolean;

const steps: BackStep[] = [];

declare global {
  interface Window {
    __xtHandleBack?: () => boolean;
  }
}

export function registerBackStep(step: BackStep): () => void {
  steps.push(step);
  return () => {
    const i = steps.lastIndexOf(step);
    if (i >= 0) steps.splice(i, 1);
  };
}

export function handleBack(): boolean {
  for (let i = steps.length - 1; i >= 0; i--) {
    try {
      if (steps[i]()) return true;
    } catch {
      /* a broken step counts as not handled */
    }
  }
  const doc = globalThis.document;
  if (!doc) return false;
  const dialogs = Array.from(doc.querySelectorAll<HTMLDialogElement>('dialog[open]'));
  const last = dialogs[dialogs.length - 1];
  if (last) {
    last.close();
    return true;
  }
  try {
    const pop = doc.querySelector<HTMLElement>(':popover-open');
    if (pop) {
      pop.hidePopover();
      return true;
    }
  } catch {
    /* no popover support */
  }
  if (doc.fullscreenElement) {
    doc.exitFullscreen().catch(() => {});
    return true;
  }
  return false;
}

export function installBackHandler(): void {
  window.__xtHandleBack = handleBack;
}
