// Our mpegts.js change: a programme whose first audio track is AC-3 plays its later AAC track.
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it } from 'vitest';
import PatchedDemuxer from '@vendor/mpegts.js/src/demux/ts-demuxer';
import PristineDemuxer from '@upstream/mpegts.js/src/demux/ts-demuxer';
import { ensureMedia } from '../../../support/fake-media.mjs';

let files: Record<string, string>;
beforeAll(async () => {
  files = (await ensureMedia()).files;
}, 60_000);

function audioCodec(Demuxer: any, path: string): string | null {
  const bytes = readFileSync(path);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const demuxer = new Demuxer(Demuxer.probe(buffer), { isLive: false });
  let codec: string | null = null;
  demuxer.onError = () => {};
  demuxer.onTrackMetadata = () => {};
  demuxer.onDataAvailable = () => {};
  demuxer.onMediaInfo = (info: any) => (codec = info.audioCodec);
  demuxer.parseChunks(buffer, 0);
  return codec;
}

describe('mpegts.js audio-track fallback', () => {
  it.each([
    { who: 'our copy', Demuxer: PatchedDemuxer, file: 'ac3-first.ts', codec: 'mp4a.40.2' },
    { who: 'the release', Demuxer: PristineDemuxer, file: 'ac3-first.ts', codec: 'ac-3' },
    { who: 'our copy', Demuxer: PatchedDemuxer, file: 'live.ts', codec: 'mp4a.40.2' },
  ])('$who plays the audio of $file as $codec', ({ Demuxer, file, codec }) => {
    expect(audioCodec(Demuxer, files[file])).toBe(codec);
  });
});
