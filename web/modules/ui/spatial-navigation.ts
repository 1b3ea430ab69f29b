// The page's handle on the patched js-spatial-navigation (web/vendor); null until it is loaded.
export interface SectionConfig {
  id?: string;
  selector?: string | Element | Element[];
  restrict?: 'self-first' | 'self-only' | 'none';
  enterTo?: '' | 'last-focused' | 'default-element';
  leaveFor?: Partial<Record<'left' | 'right' | 'up' | 'down', string>> | null;
  defaultElement?: string | Element;
  navigableFilter?: ((el: HTMLElement, sectionId: string) => boolean) | null;
  disabled?: boolean;
}

export interface SpatialNavigationApi {
  init(): void;
  uninit(): void;
  clear(): void;
  set(id: string, config: SectionConfig): void;
  set(config: SectionConfig): void;
  add(config: SectionConfig): string;
  add(id: string, config: SectionConfig): string;
  remove(id: string): boolean;
  disable(id: string): boolean;
  enable(id: string): boolean;
  pause(): void;
  resume(): void;
  focus(target?: string | Element, silent?: boolean): boolean;
  move(direction: string, selector?: string): boolean;
  makeFocusable(id?: string): void;
  setDefaultSection(id?: string): void;
}

declare global {
  interface Window {
    SpatialNavigation?: SpatialNavigationApi;
  }
}

export function sn(): SpatialNavigationApi | null {
  return (typeof window !== 'undefined' && window.SpatialNavigation) || null;
}
