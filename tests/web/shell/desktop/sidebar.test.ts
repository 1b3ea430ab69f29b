import { describe, expect, it } from 'vitest';
import { badgeText, downloadsSubText } from '../../../../web/modules/shell/desktop/sidebar';

describe('download badges', () => {
  it.each([
    [0, ''],
    [1, '1'],
    [9, '9'],
    [12, '9+'],
  ])('%s active downloads show "%s"', (n, s) => expect(badgeText(n)).toBe(s));

  it.each([
    [[], ''],
    [[{ status: 'done', bytesTotal: 10 }], ''],
    [[{ status: 'queued', bytesTotal: 100 }, { status: 'queued', bytesTotal: 100 }], '2'],
    [[{ status: 'downloading', bytesDone: 50, bytesTotal: 100 }, { status: 'queued', bytesTotal: 100 }], '25%'],
    [[{ status: 'downloading', bytesDone: 5 }, { status: 'stalled' }], '2'],
    [[{ status: 'downloading', bytesDone: 500, bytesTotal: 100 }], '100%'],
  ])('queue %j shows "%s"', (queue, s) => expect(downloadsSubText(queue)).toBe(s));
});
