import { describe, expect, it } from 'vitest';
import { Logger, redactMeta } from './logger';
import { validateEnvironment } from './environment';

function capture() {
  const out: { fn: string; entry: Record<string, unknown>; text: string }[] = [];
  const push = (fn: string) => (text: string) => out.push({ fn, entry: JSON.parse(text), text });
  const logger = new Logger(
    () => ({ info: push('info'), warn: push('warn'), error: push('error') }),
    () => new Date(Date.UTC(2024, 4, 1, 7, 8, 9, 123)),
  );
  return { logger, out };
}

describe('logger', () => {
  it('writes warn and error entries as JSON lines with the keys in order', () => {
    const { logger, out } = capture();
    logger.debug('Peloryx', 'ignored');
    logger.info('Peloryx', 'Peloryx desktop runtime initialized');
    logger.warn('Media', 'Failed to fetch lyrics', { error: 'timeout' });
    const err = new TypeError('boom');
    logger.error('Todo', 'Failed to add todo', err, { id: 4 });
    logger.error('Water', 'Failed to reset water counter', 'disk full');
    logger.error('Sharing', 'Failed to start sharing server', undefined, { error: 'port in use' });
    expect(out.map((o) => o.fn)).toEqual(['warn', 'error', 'error', 'error']);
    expect(out[0].text).toBe(
      '{"timestamp":"2024-05-01T07:08:09.123Z","level":"warn","context":"Media","message":"Failed to fetch lyrics","meta":{"error":"timeout"}}',
    );
    expect(Object.keys(out[1].entry)).toEqual(['timestamp', 'level', 'context', 'message', 'error', 'meta']);
    expect(out[1].entry.error).toEqual({ name: 'TypeError', message: 'boom', stack: err.stack });
    expect(out[2].entry.error).toEqual({ message: 'disk full' });
    expect(out[3].entry).not.toHaveProperty('error');
  });

  it('redacts secret-looking keys at every depth, arrays included', () => {
    const meta = {
      authToken: 'abc',
      path: '/home/a',
      status: { isRunning: true, token: '482913', url: 'http://192.168.1.2:4242' },
      list: [{ PASSWORD: 'x', ok: 1 }],
      Credentials: { user: 'u' },
    };
    expect(redactMeta(meta)).toEqual({
      authToken: '[REDACTED]',
      path: '/home/a',
      status: { isRunning: true, token: '[REDACTED]', url: 'http://192.168.1.2:4242' },
      list: [{ PASSWORD: '[REDACTED]', ok: 1 }],
      Credentials: '[REDACTED]',
    });
    expect(meta.status.token).toBe('482913');
    expect(redactMeta(undefined)).toBeUndefined();
  });

  it('never throws, even on a cyclic meta or a missing console', () => {
    const cyclic: Record<string, unknown> = { a: 1 };
    cyclic.self = cyclic;
    const { logger, out } = capture();
    expect(() => logger.warn('X', 'y', cyclic)).not.toThrow();
    expect(out[0].entry.meta).toEqual({ a: 1, self: '[Circular]' });
    expect(() => new Logger(() => undefined).error('X', 'y', new Error('z'))).not.toThrow();
  });
});

describe('environment check', () => {
  it.each([
    [{ MODE: 'production' }, { appEnv: 'production', logLevel: 'warn', requestTimeoutMs: 5000 }, []],
    [{ MODE: 'production', VITE_APP_ENV: 'Staging' }, { appEnv: 'production' }, ["Invalid VITE_APP_ENV 'staging'. Allowed values: development, production, test."]],
    [{ MODE: 'production', VITE_APP_ENV: 'TEST' }, { appEnv: 'test', logLevel: 'info' }, []],
    [{ MODE: 'development' }, { appEnv: 'development', logLevel: 'info' }, []],
    [{ VITE_LOG_LEVEL: 'verbose' }, { logLevel: 'warn' }, ["Invalid VITE_LOG_LEVEL 'verbose'. Allowed values: debug, info, warn, error."]],
    [{ VITE_REQUEST_TIMEOUT_MS: '0' }, { requestTimeoutMs: 5000 }, ["VITE_REQUEST_TIMEOUT_MS must be a positive integer, received: '0'."]],
    [{ VITE_REQUEST_TIMEOUT_MS: '2500.5', VITE_ENABLE_MOCK: 'true', VITE_APP_NAME: ' Nama ' }, { requestTimeoutMs: 2500.5, enableMock: true, appName: 'Nama' }, []],
  ])('%j', (inputs, config, errors) => {
    const result = validateEnvironment(inputs);
    expect(result.config).toMatchObject(config);
    expect(result.errors).toEqual(errors);
    expect(result.isValid).toBe(errors.length === 0);
  });
});
