// What a TV view module provides: the shell's router mounts it on its route. Kept apart from
// the route table so a feature's view never imports the shell that loads it.

export interface TvViewContext {
  view: string;
  url: URL;
}

/** The default export of a TV view module. */
export interface TvView {
  mount(root: HTMLElement, ctx: TvViewContext): (() => void) | void;
  prepaint?(root: HTMLElement, url: URL): boolean;
  releasePrepaint?(): void;
}

export type TvViewLoader = () => Promise<{ default: TvView }>;
