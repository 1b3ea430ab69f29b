// Inline head script that follows the bootstrap on desktop pages: a TV device goes to the TV
// route of this page. Inserted verbatim with its route table; plain ES2017, no imports.
(function (cfg) {
  try {
    var w = window;
    if (w.__xtReceiverBooting || document.documentElement.getAttribute('data-tv') !== '1') return;
    var path = (w.location.pathname || '/').replace(/\/+$/, '') || '/';
    var target = cfg.tvRoutes.hasOwnProperty(path) ? cfg.tvRoutes[path] : null;
    if (!target || path.indexOf('/tv') === 0) return;
    if (cfg.queryRoutes.indexOf(target) >= 0) target += w.location.search;
    w.location.replace(target);
  } catch (e) {}
})
