// A view whose content has not landed yet: it mounts nothing and leaves nothing behind.
import type { TvView } from '../../ui/tv-view';

const view: TvView = {
  mount() {
    return () => {};
  },
};
export default view;
