// @ts-check
// A player library's stylesheet names a web font on a public host: the page would fetch it from
// there with no action of the user. The rule goes; its elements use the page's own fonts.
const remoteFontFace = /@font-face\s*\{[^}]*url\(\s*['"]?https?:[^}]*\}/g;
export const noRemoteFonts = () => ({
  name: 'tamo-no-remote-fonts',
  enforce: /** @type {const} */ ('pre'),
  transform(/** @type {string} */ code, /** @type {string} */ id) {
    if (!/node_modules\/.*\.css(\?|$)/.test(id) || !code.includes('@font-face')) return null;
    return { code: code.replace(remoteFontFace, ''), map: null };
  },
});
