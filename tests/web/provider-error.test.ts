import { describe, expect, it } from 'vitest';
import { classifyError, type ClassifyInput } from '../../web/modules/provider-error';

const named = (name: string, message: string) => Object.assign(new Error(message), { name });

describe('classifyError', () => {
  it.each<[string, ClassifyInput, object]>([
    ['a rejected login in the payload wins over the status', { payload: { user_info: { auth: '0' } }, httpStatus: 200 }, { kind: 'auth_rejected' }],
    ['403', { response: { status: 403 } }, { kind: 'auth_rejected', httpStatus: 403 }],
    ['404', { httpStatus: 404 }, { kind: 'not_found', httpStatus: 404 }],
    ['429', { response: { status: 429 } }, { kind: 'rate_limited', httpStatus: 429 }],
    ['503', { response: { status: 503 } }, { kind: 'server_error', httpStatus: 503 }],
    ['418', { httpStatus: 418 }, { kind: 'http_error', httpStatus: 418 }],
    ['an AbortError', { error: named('AbortError', 'The operation was aborted.') }, { kind: 'timeout', raw: 'The operation was aborted.' }],
    ['a time-out message', { error: new Error('Request Timed Out') }, { kind: 'timeout', raw: 'Request Timed Out' }],
    ['a CORS refusal', { error: new Error('Origin not allowed by Access-Control-Allow-Origin') }, { kind: 'cors' }],
    ['a TypeError', { error: new TypeError('Load failed') }, { kind: 'unreachable' }],
    ['a JSON parse failure', { error: new SyntaxError('Unexpected end of JSON input') }, { kind: 'bad_response' }],
    ['anything else, cut to 200 characters', { error: new Error('x'.repeat(300)) }, { kind: 'unknown', raw: 'x'.repeat(200) }],
    ['a 200 without error', { httpStatus: 200 }, { kind: 'unknown' }],
  ])('%s', (_n, input, out) => {
    expect(classifyError(input)).toMatchObject(out);
  });
});
