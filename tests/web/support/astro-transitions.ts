// The client router's navigation outside Astro's build: the module tests record what a page asked for.
export const navigations: string[] = [];

export async function navigate(href: string): Promise<void> {
  navigations.push(href);
}
