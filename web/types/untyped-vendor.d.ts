// The vendored and upstream library sources are not ours to type-check: every import of them
// through "@vendor/…" or "@upstream/…" is typed as an untyped CommonJS-style module.
declare const untyped: any;
export = untyped;
