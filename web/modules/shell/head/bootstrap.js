// Inline head script of every page, run synchronously before the first stylesheet. It settles the
// layout, the receiver boot and the look of the page from web storage and the user agent alone:
// no module, no network. This file is inserted verbatim (with its settings object) into the page
// heads; keep it plain ES2017 without imports.
(function (cfg, mode) {
  var w = window;
  var d = document;
  var root = d.documentElement;
  var ls = w.localStorage;
  var ss = w.sessionStorage;
  var has = function (list, v) { return typeof v === 'string' && list.indexOf(v) >= 0; };
  var ua = (w.navigator && w.navigator.userAgent ? w.navigator.userAgent : '').toLowerCase();
  var path = (w.location.pathname || '/').replace(/\/+$/, '') || '/';
  var setProp = function (k, v) { root.style.setProperty(k, v); };
  var inRange = function (text, lo, hi, dflt) {
    var n = text === null || text === undefined ? NaN : Number(text);
    return isFinite(n) && n >= lo && n <= hi ? n : dflt;
  };

  if (mode === 'tv') {
    root.setAttribute('data-tv-ui', '1');
  } else if (mode === 'receiver') {
    root.setAttribute('data-receiver-ui', '1');
  }

  // 1. The splash shows once per app run.
  if (mode === 'desktop') {
    try { if (ss.getItem('xt_splash_done') === '1') root.setAttribute('data-splash-done', ''); } catch (e) {}
  }
  // 2. A device known to be a TV.
  try { if (ls.getItem('xt_is_tv') === '1') root.setAttribute('data-tv', '1'); } catch (e) {}

  try {
    if (mode === 'tv') {
      if (new URLSearchParams(w.location.search).get('tv') === '1') ls.setItem('xt_force_tv', '1');
      var isTv = ls.getItem('xt_is_tv') === '1' || ls.getItem('xt_force_tv') === '1';
      if (!isTv) {
        var back = cfg.classicRoutes[path] || '/';
        if (has(cfg.queryRoutes, back)) back += w.location.search;
        w.location.replace(back);
      } else {
        root.setAttribute('data-tv', '1');
      }
    }

    // 3. Font scale.
    setProp('--xt-font-scale', String(inRange(ls.getItem('xt_font_scale') === null ? '1' : ls.getItem('xt_font_scale'), 0.75, 2, 1)));

    // 4. Platform, guarded on its own.
    if (mode === 'desktop') {
      try {
        var android = ua.indexOf('android') >= 0;
        if (android) root.setAttribute('data-platform', 'android');
        var bridge = w.__XT_NATIVE__;
        if (bridge != null && typeof bridge.invoke === 'function' && !android) {
          root.setAttribute('data-native-desktop', '1');
          if (ss.getItem('xt_fullscreen') === '1') root.setAttribute('data-fullscreen', '');
        }
      } catch (e) {}

      // 5. Live TV channel list width.
      var cw = inRange(ls.getItem('xt_channels_w'), 18, 60, null);
      if (cw !== null) setProp('--xt-channels-w', cw + 'rem');
    }

    if (mode !== 'receiver') {
      // 6. Density.
      var density = ls.getItem('xt_density');
      if (cfg.densities.hasOwnProperty(density)) {
        setProp('--xt-density', String(cfg.densities[density]));
        root.setAttribute('data-density', density);
      }
    }

    if (mode === 'desktop') {
      // 7. Sidebar state.
      if (ls.getItem('xt_sidebar_collapsed') === '1') root.setAttribute('data-sidebar-collapsed', '');

      // 8-12. TV detection, only while one of the three mode keys was never written.
      var perf = ls.getItem('xt_perf_mode');
      var recvMode = ls.getItem('xt_receiver_mode');
      var recvBoot = ls.getItem('xt_receiver_boot');
      var detectedTv = false;
      if (perf === null || recvMode === null || recvBoot === null) {
        for (var i = 0; i < cfg.tvUaTokens.length; i++) {
          if (ua.indexOf(cfg.tvUaTokens[i]) >= 0) { detectedTv = true; break; }
        }
      }
      if (detectedTv) {
        root.setAttribute('data-tv', '1');
        ls.setItem('xt_is_tv', '1');
      }
      if (perf === null && detectedTv) {
        ls.setItem('xt_perf_mode', '1');
        ls.setItem('xt_perf_mode_auto', '1');
        perf = '1';
      }
      if (perf === '1') root.setAttribute('data-perf-mode', 'on');
      if (recvMode === null && detectedTv) {
        ls.setItem('xt_receiver_mode', '1');
        ls.setItem('xt_receiver_mode_auto', '1');
      }
      // 13. Older builds switched the receiver boot on by themselves; only a user's choice stands.
      if (ls.getItem('xt_receiver_boot_auto') === '1') {
        ls.removeItem('xt_receiver_boot_auto');
        ls.setItem('xt_receiver_boot', '');
      }
    } else if (ls.getItem('xt_perf_mode') === '1') {
      root.setAttribute('data-perf-mode', 'on');
    }

    if (mode === 'receiver') {
      if (ls.getItem('xt_is_tv') === '1') root.setAttribute('data-tv', '1');
    }

    // 14. Receiver boot, guarded on its own; the rest still runs on the page being left.
    if (mode !== 'receiver') {
      try {
        if (ls.getItem('xt_receiver_mode') === '1' && ls.getItem('xt_receiver_boot') === '1' &&
            (mode === 'tv' || (ss.getItem('xt_receiver_exited') !== '1' && path !== '/receiver'))) {
          if (mode === 'desktop') w.__xtReceiverBooting = true;
          w.location.replace('/receiver');
        }
      } catch (e) {}
    }

    // 15. Overscan; an automatic value of older builds is dropped.
    if (ls.getItem('xt_tv_overscan_auto') === '1') {
      if (mode !== 'desktop' || ls.getItem('xt_tv_overscan') === '4') ls.removeItem('xt_tv_overscan');
      ls.removeItem('xt_tv_overscan_auto');
    }
    var os = inRange(ls.getItem('xt_tv_overscan'), 0, 8, 0);
    if (os > 0) {
      setProp('--xt-tv-overscan', String(os));
      root.setAttribute('data-tv-overscan', '');
    }

    // 16. Language. A user who follows the system language gets the language the engine will
    // detect, so the cached table below applies to them too.
    var stored = ls.getItem('xt_locale');
    var locale = has(cfg.knownLocales, stored) ? stored : null;
    if (stored === null || stored === '') {
      var tags = (w.navigator && w.navigator.languages && w.navigator.languages.length)
        ? w.navigator.languages : [w.navigator && w.navigator.language ? w.navigator.language : ''];
      for (var t = 0; t < tags.length && locale === null; t++) {
        var tag = String(tags[t] || '').toLowerCase();
        if (!tag) continue;
        var primary = tag.split('-')[0];
        for (var k = 0; k < cfg.knownLocales.length; k++) {
          if (cfg.knownLocales[k].toLowerCase() === tag) { locale = cfg.knownLocales[k]; break; }
        }
        for (var k2 = 0; k2 < cfg.knownLocales.length && locale === null; k2++) {
          if (cfg.knownLocales[k2].toLowerCase() === primary) locale = cfg.knownLocales[k2];
        }
      }
    }
    if (locale !== null) {
      root.setAttribute('lang', locale);
      root.setAttribute('dir', has(cfg.rtlLocales, locale) ? 'rtl' : 'ltr');
    }

    // 17. Translate the markup from the cached table while the page is parsed.
    if (locale !== null && locale !== 'en') {
      var raw = ls.getItem('xt_locale_messages_v3');
      if (mode === 'desktop') {
        try { ls.removeItem('xt_locale_messages_v1'); } catch (e) {}
        try { ls.removeItem('xt_locale_messages_v2'); } catch (e) {}
      }
      if (raw) {
        var cache = JSON.parse(raw);
        if (cache && cache.code === locale && cache.messages && typeof cache.messages === 'object') {
          var msgs = cache.messages;
          var text = function (key) {
            var v = key ? msgs[key] : undefined;
            return typeof v === 'string' ? v : null;
          };
          var SEL = '[data-i18n], [data-i18n-html], [data-i18n-attr]';
          var one = function (el) {
            var v = text(el.getAttribute('data-i18n'));
            if (v !== null) el.textContent = v;
            v = text(el.getAttribute('data-i18n-html'));
            if (v !== null) el.innerHTML = v;
            var pairs = el.getAttribute('data-i18n-attr');
            if (pairs) {
              var parts = pairs.split(';');
              for (var p = 0; p < parts.length; p++) {
                var kv = parts[p].split(':');
                var name = (kv[0] || '').trim();
                var av = text((kv[1] || '').trim());
                if (name && av !== null) el.setAttribute(name, av);
              }
            }
          };
          var visit = function (records) {
            for (var r = 0; r < records.length; r++) {
              var added = records[r].addedNodes;
              for (var a = 0; a < added.length; a++) {
                var n = added[a];
                if (n.nodeType !== 1) continue;
                if (n.matches(SEL)) one(n);
                var inner = n.querySelectorAll(SEL);
                for (var q = 0; q < inner.length; q++) one(inner[q]);
              }
            }
          };
          var obs = new MutationObserver(visit);
          obs.observe(d, { childList: true, subtree: true });
          // Nodes parsed since the last delivery are still pending here: translate them too.
          d.addEventListener('DOMContentLoaded', function () {
            visit(obs.takeRecords());
            obs.disconnect();
          }, { once: true });
        }
      }
    }

    // 18. Theme; absent reads as dark, anything else leaves the stylesheet's "light dark".
    var theme = ls.getItem('xt_theme');
    if (mode === 'receiver') theme = 'dark';
    else if (theme === null) theme = 'dark';
    if (theme === 'light' || theme === 'dark') root.style.colorScheme = theme;

    // 19. Accent; the active playlist's own accent wins.
    if (mode !== 'receiver') {
      var accent = ls.getItem('xt_accent');
      var shown = null;
      if (accent === 'random') {
        shown = ss.getItem('xt_accent_roll');
        if (!has(cfg.knownAccents, shown)) {
          shown = cfg.knownAccents[Math.floor(Math.random() * cfg.knownAccents.length)];
          ss.setItem('xt_accent_roll', shown);
        }
      } else if (has(cfg.knownAccents, accent)) {
        shown = accent;
      }
      if (shown && shown !== 'fuchsia') root.setAttribute('data-accent', shown);
      var active = ls.getItem('xt_accent_active');
      if (has(cfg.knownAccents, active)) {
        if (active === 'fuchsia') root.removeAttribute('data-accent');
        else root.setAttribute('data-accent', active);
      }
    }
  } catch (e) {}

  if (mode === 'receiver') {
    try {
      var rb = w.__XT_NATIVE__;
      if (rb != null && typeof rb.invoke === 'function' && ua.indexOf('android') < 0) root.setAttribute('data-native-desktop', '1');
      root.style.colorScheme = 'dark';
    } catch (e) {}
  }

  // 20. The Android status bar follows the theme; without the Android bridge this does nothing.
  if (mode === 'desktop') {
    var applyStatusBar = function (theme) {
      var bar = w.AndroidStatusBar;
      if (!bar || typeof bar.setAppearance !== 'function') return;
      var dark = theme === 'dark' || (theme !== 'light' && w.matchMedia && w.matchMedia('(prefers-color-scheme: dark)').matches);
      try { bar.setAppearance(dark ? 'dark' : 'light'); } catch (e) {}
    };
    var storedTheme = function () { try { return ls.getItem('xt_theme'); } catch (e) { return null; } };
    applyStatusBar(storedTheme());
    try {
      w.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', function () {
        var th = storedTheme();
        if (th !== 'light' && th !== 'dark') applyStatusBar(th);
      });
    } catch (e) {}
    w.__applyAndroidStatusBar = applyStatusBar;
  }
})
