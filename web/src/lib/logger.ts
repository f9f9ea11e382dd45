// Diagnostics as one JSON line per entry on the web view's console. Nothing is
// sent anywhere or stored; values under secret-looking keys are blanked.

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

const WEIGHTS: Record<LogLevel, number> = { debug: 0, info: 1, warn: 2, error: 3 };
const SECRET_KEY = /token|secret|password|credential|auth/i;
export const REDACTED = '[REDACTED]';

export type Meta = Record<string, unknown>;

export interface LogEntry {
  timestamp: string;
  level: LogLevel;
  context: string;
  message: string;
  error?: { name?: string; message: string; stack?: string };
  meta?: unknown;
}

// Redacts at every depth: a sharing status record nested in meta carries the
// phone PIN under `token`, and it must not reach the console either.
function redactValue(value: unknown, seen: WeakSet<object>): unknown {
  if (value === null || typeof value !== 'object') return value;
  if (seen.has(value)) return '[Circular]';
  seen.add(value);
  if (Array.isArray(value)) return value.map((v) => redactValue(v, seen));
  if (value instanceof Error) return { name: value.name, message: value.message };
  const out: Meta = {};
  for (const [key, v] of Object.entries(value as Meta)) {
    out[key] = SECRET_KEY.test(key) ? REDACTED : redactValue(v, seen);
  }
  return out;
}

export function redactMeta(meta: Meta | undefined | null): Meta | undefined {
  if (meta === undefined || meta === null) return undefined;
  return redactValue(meta, new WeakSet()) as Meta;
}

function errorPart(error: unknown): LogEntry['error'] {
  if (error instanceof Error) return { name: error.name, message: error.message, stack: error.stack };
  return { message: String(error) };
}

export interface ConsoleLike {
  info: (text: string) => void;
  warn: (text: string) => void;
  error: (text: string) => void;
}

export class Logger {
  minLevel: LogLevel = 'warn';

  constructor(
    private readonly out: () => ConsoleLike | undefined = () => globalThis.console,
    private readonly now: () => Date = () => new Date(),
  ) {}

  shouldLog(level: LogLevel): boolean {
    return WEIGHTS[level] >= WEIGHTS[this.minLevel];
  }

  setLevel(level: LogLevel): void {
    this.minLevel = level;
  }

  debug(context: string, message: string, meta?: Meta): void {
    this.write('debug', context, message, undefined, false, meta);
  }

  info(context: string, message: string, meta?: Meta): void {
    this.write('info', context, message, undefined, false, meta);
  }

  warn(context: string, message: string, meta?: Meta): void {
    this.write('warn', context, message, undefined, false, meta);
  }

  error(context: string, message: string, error?: unknown, meta?: Meta): void {
    this.write('error', context, message, error, error !== undefined && error !== null, meta);
  }

  private write(level: LogLevel, context: string, message: string, error: unknown, hasError: boolean, meta?: Meta): void {
    try {
      if (!this.shouldLog(level)) return;
      const entry: LogEntry = { timestamp: this.now().toISOString(), level, context, message };
      if (hasError) entry.error = errorPart(error);
      const redacted = redactMeta(meta);
      if (redacted !== undefined) entry.meta = redacted;
      const text = JSON.stringify(entry);
      const sink = this.out();
      if (!sink) return;
      if (level === 'error') sink.error(text);
      else if (level === 'warn') sink.warn(text);
      else sink.info(text);
    } catch {
      // The logger never throws into its caller.
    }
  }
}

export const logger = new Logger();

/** Text form of a failure for warning metadata ({error}). */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}
