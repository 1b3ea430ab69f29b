// The per-channel edit dialog of Live TV: a name, a logo and a number of the user's own for one
// channel of one playlist, or the channel hidden. The choices are an override record in the
// preferences; the provider's list stays as it is.

import { translate } from '../../i18n/i18n';
import { debounce } from '../core/debounce';
import { log } from '../core/log';
import {
  CHANNEL_LOGO_MAX_LENGTH,
  CHANNEL_NUMBER_MAX,
  getChannelOverrideKey,
  sanitizeChannelLogo,
  type ChannelLike,
  type ChannelOverride,
} from '../playlists/channel-overrides';
import { prefs } from '../stores/preferences';
import { closeDialog, closeOnBackdrop, openDialog } from '../ui/dialog';
import { el } from '../ui/dom';
import { showToast } from '../ui/toast';

export const DIALOG_ID = 'channel-edit-dialog';
export const NAME_MAX_LENGTH = 120;
const PREVIEW_DELAY_MS = 400;
const UNDO_MS = 6000;

export interface ChannelEditOptions {
  playlistId: string;
  channel: ChannelLike;
  isM3U: boolean;
  /** The channel's name and logo as the provider lists them. */
  providerName?: string | null;
  providerLogo?: string | null;
}

export interface ChannelEditResult {
  changed: boolean;
  reverted: boolean;
  hidden: boolean;
}

export interface ChannelEditFields {
  name: string;
  logo: string;
  number: string;
  hidden: boolean;
}

export type ChannelEditField = 'logo' | 'number';

export type ChannelEditCheck =
  | { ok: true; patch: Record<string, unknown> }
  | { ok: false; field: ChannelEditField; error: string };

const collapse = (v: string) => v.replace(/\s+/g, ' ').trim();

/** Why a typed logo cannot be kept (a text key), or null when it is empty or acceptable. */
export function logoProblem(logo: string): string | null {
  const v = logo.trim();
  if (!v) return null;
  if (v.length > CHANNEL_LOGO_MAX_LENGTH) return 'channelEdit.logoTooLong';
  return sanitizeChannelLogo(v) ? null : 'channelEdit.logoInvalid';
}

/** The typed channel number: null when empty, NaN when it is not a whole number in range. */
export function parseChannelNumber(text: string): number | null {
  const v = text.trim();
  if (!v) return null;
  if (!/^\d+$/.test(v)) return Number.NaN;
  const n = Number(v);
  return n >= 1 && n <= CHANNEL_NUMBER_MAX ? n : Number.NaN;
}

/** The fields read as a record patch for the preferences store, or the first field that is
 *  refused. The store drops values out of range without a word, so they are refused here, where
 *  the user can still correct them. A name equal to the provider's removes the name override. */
export function checkChannelEdit(
  fields: ChannelEditFields,
  source: { providerName: string; tvgId: string },
): ChannelEditCheck {
  const logoError = logoProblem(fields.logo);
  if (logoError) return { ok: false, field: 'logo', error: logoError };
  const chno = parseChannelNumber(fields.number);
  if (chno !== null && Number.isNaN(chno)) return { ok: false, field: 'number', error: 'channelEdit.numberInvalid' };
  const name = collapse(fields.name).slice(0, NAME_MAX_LENGTH);
  const logo = fields.logo.trim();
  return {
    ok: true,
    patch: {
      name: name && name !== collapse(source.providerName) ? name : null,
      logo: logo ? sanitizeChannelLogo(logo) : null,
      chno,
      hidden: fields.hidden,
      srcName: collapse(source.providerName) || null,
      srcTvgId: source.tvgId.trim() || null,
    },
  };
}

const textOf = (v: unknown): string => (typeof v === 'string' ? v : '');

let openNow: HTMLDialogElement | null = null;

export function openChannelEditDialog(o: ChannelEditOptions): Promise<ChannelEditResult> {
  const doc = globalThis.document;
  const key = getChannelOverrideKey(o.channel, o.isM3U);
  const unchanged: ChannelEditResult = { changed: false, reverted: false, hidden: false };
  if (!doc || !key || !o.playlistId || openNow) return Promise.resolve(unchanged);
  const pid = o.playlistId;
  const record: ChannelOverride | null = prefs.getChannelOverride(pid, key);
  const providerName = textOf(o.providerName).trim() || record?.srcName || textOf(o.channel.name);
  const providerLogo = sanitizeChannelLogo(o.providerLogo);
  const providerNumber = o.channel.chno;

  return new Promise<ChannelEditResult>((resolve) => {
    let result: ChannelEditResult = { ...unchanged, hidden: record?.hidden === true };
    let settled = false;
    const finish = () => {
      if (settled) return;
      settled = true;
      openNow = null;
      closeDialog(dialog);
      dialog.remove();
      resolve(result);
    };

    const id = (part: string) => `${DIALOG_ID}-${part}`;
    const field = (part: string, label: string, input: HTMLElement, ...after: HTMLElement[]) =>
      el('div', { className: 'channel-edit__field' },
        el('label', { className: 'text-sm font-medium', text: label, attrs: { for: id(part) } }), input, ...after);
    const errorLine = (part: string) =>
      el('p', { id: id(`${part}-error`), className: 'channel-edit__error text-sm', hidden: true, attrs: { role: 'alert' } });

    const nameInput = el('input', {
      id: id('name'),
      className: 'field-input w-full',
      attrs: { type: 'text', maxlength: String(NAME_MAX_LENGTH), placeholder: providerName, autocomplete: 'off' },
    });
    nameInput.value = record?.name ?? '';
    const logoInput = el('input', {
      id: id('logo'),
      className: 'field-input w-full',
      attrs: { type: 'url', placeholder: providerLogo || 'https://', autocomplete: 'off', spellcheck: 'false' },
    });
    logoInput.value = record?.logo ?? '';
    const numberInput = el('input', {
      id: id('number'),
      className: 'field-input w-full',
      attrs: { type: 'text', inputmode: 'numeric', autocomplete: 'off' },
    });
    if (typeof providerNumber === 'number' && Number.isFinite(providerNumber)) numberInput.placeholder = String(providerNumber);
    numberInput.value = record?.chno !== undefined ? String(record.chno) : '';
    const hideBox = el('input', { id: id('hidden'), attrs: { type: 'checkbox' } });
    hideBox.checked = record?.hidden === true;

    const logoError = errorLine('logo');
    const numberError = errorLine('number');
    const previewImg = el('img', { className: 'channel-edit__preview-img', hidden: true, attrs: { alt: '' } });
    previewImg.referrerPolicy = 'no-referrer';
    const previewText = el('span', { className: 'channel-edit__preview-text', attrs: { 'aria-live': 'polite' } });
    const preview = el('div', { id: id('preview'), className: 'channel-edit__preview flex items-center gap-3' }, previewImg, previewText);

    const save = el('button', { className: 'btn-primary', text: translate('common.save'), type: 'submit', data: { channelEditSave: '' } });
    const cancel = el('button', { className: 'btn', text: translate('common.cancel'), data: { channelEditCancel: '' } });
    const reset = el('button', { className: 'btn', text: translate('settings.channelOverrides.revert'), data: { channelEditReset: '' } });
    reset.disabled = !record;

    const form = el('form', { className: 'channel-edit__form', attrs: { novalidate: '' } },
      field('name', translate('channelEdit.nameLabel'), nameInput),
      field('logo', translate('channelEdit.logoLabel'), logoInput, preview, logoError),
      field('number', translate('channelEdit.numberLabel'), numberInput, numberError),
      el('div', { className: 'flex flex-col gap-1' },
        el('label', { className: 'flex items-center gap-2 text-sm font-medium', attrs: { for: id('hidden') } }, hideBox, translate('channelEdit.hideLabel')),
        el('p', { className: 'text-xs text-fg-2', text: translate('channelEdit.hideHint') })),
      el('div', { className: 'mt-1 flex items-center gap-2' }, reset, el('span', { className: 'flex-1' }), cancel, save),
    );
    const dialog = el('dialog', { id: DIALOG_ID, className: 'xt-dialog channel-edit-dialog', attrs: { 'aria-labelledby': id('title'), 'aria-describedby': id('subtitle') } },
      el('h2', { id: id('title'), className: 'text-base font-semibold', text: translate('channelEdit.title') }),
      el('p', { id: id('subtitle'), className: 'mt-1 text-sm text-fg-2', text: translate('channelEdit.subtitle') }),
      el('p', { className: 'channel-edit__channel', text: providerName }),
      form,
    );
    dialog.style.width = 'min(28rem, calc(100vw - 2rem))';

    const showError = (line: HTMLElement, input: HTMLInputElement, key: string | null) => {
      line.textContent = key ? translate(key, { max: CHANNEL_NUMBER_MAX, length: CHANNEL_LOGO_MAX_LENGTH }) : '';
      line.hidden = !key;
      if (key) input.setAttribute('aria-invalid', 'true');
      else input.removeAttribute('aria-invalid');
      if (key) input.setAttribute('aria-describedby', line.id);
      else input.removeAttribute('aria-describedby');
    };

    // The preview shows the typed logo, or the provider's when the field is empty; only an
    // acceptable URL ever reaches the image, and only as an image.
    let previewSeq = 0;
    const paintPreview = () => {
      const seq = ++previewSeq;
      const typed = logoInput.value.trim();
      const problem = logoProblem(typed);
      if (problem) {
        previewImg.hidden = true;
        previewImg.removeAttribute('src');
        previewText.textContent = translate(problem, { length: CHANNEL_LOGO_MAX_LENGTH });
        return;
      }
      const url = typed ? sanitizeChannelLogo(typed) : providerLogo;
      if (!url) {
        previewImg.hidden = true;
        previewImg.removeAttribute('src');
        previewText.textContent = '';
        return;
      }
      previewText.textContent = translate('channelEdit.logoLoading');
      const done = (ok: boolean) => {
        if (seq !== previewSeq) return;
        previewImg.hidden = !ok;
        previewText.textContent = translate(ok ? (typed ? 'channelEdit.logoPreview' : 'channelEdit.logoProvider') : 'channelEdit.logoFailed');
      };
      previewImg.onload = () => done(true);
      previewImg.onerror = () => done(false);
      previewImg.src = url;
    };
    const previewLater = debounce(paintPreview, PREVIEW_DELAY_MS);
    logoInput.addEventListener('input', () => {
      showError(logoError, logoInput, null);
      previewLater();
    });
    numberInput.addEventListener('input', () => showError(numberError, numberInput, null));

    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const check = checkChannelEdit(
        { name: nameInput.value, logo: logoInput.value, number: numberInput.value, hidden: hideBox.checked },
        { providerName, tvgId: textOf(o.channel.tvgId) },
      );
      showError(logoError, logoInput, null);
      showError(numberError, numberInput, null);
      if (!check.ok) {
        const input = check.field === 'logo' ? logoInput : numberInput;
        showError(check.field === 'logo' ? logoError : numberError, input, check.error);
        input.focus();
        input.select();
        return;
      }
      prefs.setChannelOverride(pid, key, check.patch);
      result = { changed: true, reverted: false, hidden: hideBox.checked };
      finish();
    });
    reset.addEventListener('click', () => {
      const old = prefs.getChannelOverride(pid, key);
      if (!old) return;
      prefs.clearChannelOverride(pid, key);
      result = { changed: true, reverted: true, hidden: false };
      finish();
      showToast({
        title: translate('channelEdit.revertToast', { name: providerName }),
        duration: UNDO_MS,
        action: { label: translate('common.undo'), onClick: () => prefs.setChannelOverride(pid, key, { ...old }) },
      });
    });
    cancel.addEventListener('click', finish);
    closeOnBackdrop(dialog, finish);
    dialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      finish();
    });
    dialog.addEventListener('close', finish);

    doc.body.append(dialog);
    openNow = dialog;
    try {
      openDialog(dialog);
    } catch (e) {
      log.warn('[xt:livetv] channel edit dialog failed to open:', e instanceof Error ? e.message : String(e));
      finish();
      return;
    }
    paintPreview();
    nameInput.focus();
  });
}
