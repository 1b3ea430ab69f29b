import { describe, expect, it } from 'vitest';
import { extractUrlAuth } from '../../../web/modules/provider/url-auth';

const basic = (s: string) => `Basic ${Buffer.from(s, 'utf8').toString('base64')}`;

describe('extractUrlAuth', () => {
  it.each([
    ['percent-encoded password', 'http://joe:p%40ss%3Aw@tv.example:8080/get.php?x=1', 'http://tv.example:8080/get.php?x=1', 'joe:p@ss:w'],
    ['no user information', 'https://tv.example/live/1.ts', 'https://tv.example/live/1.ts', null],
    ['another scheme keeps its user information', 'rtsp://joe:pw@cam.example/s', 'rtsp://joe:pw@cam.example/s', null],
    ['password with a slash (lenient parse)', 'http://joe:a/b@tv.example/x', 'http://tv.example/x', 'joe:a/b'],
    ['password with "?" and "#"', 'https://joe:a?b#c@tv.example/', 'https://tv.example/', 'joe:a?b#c'],
    ['user name only', 'http://joe@tv.example/', 'http://tv.example/', 'joe:'],
    ['non-ASCII credentials as UTF-8', 'http://j%C3%B6:%E2%82%AC@tv.example/', 'http://tv.example/', 'jö:€'],
    ['undecodable stays as written', 'http://joe:100%@tv.example/', 'http://tv.example/', 'joe:100%'],
  ])('%s', (_name, input, url, creds) => {
    expect(extractUrlAuth(input)).toEqual({ url, authorization: creds === null ? null : basic(creds) });
  });

  it.each([
    ['dotted user name before a colon', 'http://joe.doe:a/b@tv.example/x'],
    ['port above 65535', 'http://joe:70000/x@tv.example/'],
    ['no "@" at all', 'http://tv example/'],
  ])('leaves the text alone: %s', (_name, input) => {
    expect(extractUrlAuth(input)).toEqual({ url: input, authorization: null });
  });
});
