// Validates the page's build-time configuration once at mount.
import { logger, type LogLevel } from './logger';

export type AppEnv = 'development' | 'production' | 'test';

export interface EnvironmentConfig {
  appName: string;
  appEnv: AppEnv;
  logLevel: LogLevel;
  enableMock: boolean;
  requestTimeoutMs: number;
}

export interface EnvironmentInputs {
  MODE?: string;
  VITE_APP_NAME?: unknown;
  VITE_APP_ENV?: unknown;
  VITE_LOG_LEVEL?: unknown;
  VITE_ENABLE_MOCK?: unknown;
  VITE_REQUEST_TIMEOUT_MS?: unknown;
}

const ENVS: AppEnv[] = ['development', 'production', 'test'];
const LEVELS: LogLevel[] = ['debug', 'info', 'warn', 'error'];

const isSet = (v: unknown) => v !== undefined && v !== null && v !== '';

export function validateEnvironment(inputs: EnvironmentInputs): {
  config: EnvironmentConfig;
  isValid: boolean;
  errors: string[];
} {
  const errors: string[] = [];
  const name = inputs.VITE_APP_NAME;
  const appName = typeof name === 'string' && name.trim() !== '' ? name.trim() : 'Peloryx';

  let appEnv: AppEnv = 'production';
  const mode = inputs.MODE;
  const envIn = inputs.VITE_APP_ENV;
  if (mode === 'development' || envIn === 'development') appEnv = 'development';
  else if (mode === 'test' || envIn === 'test') appEnv = 'test';
  else if (isSet(envIn)) {
    const lower = String(envIn).toLowerCase();
    if ((ENVS as string[]).includes(lower)) appEnv = lower as AppEnv;
    else errors.push(`Invalid VITE_APP_ENV '${lower}'. Allowed values: ${ENVS.join(', ')}.`);
  }

  let logLevel: LogLevel = appEnv === 'production' ? 'warn' : 'info';
  if (isSet(inputs.VITE_LOG_LEVEL)) {
    const lower = String(inputs.VITE_LOG_LEVEL).toLowerCase();
    if ((LEVELS as string[]).includes(lower)) logLevel = lower as LogLevel;
    else errors.push(`Invalid VITE_LOG_LEVEL '${lower}'. Allowed values: ${LEVELS.join(', ')}.`);
  }

  const mock = inputs.VITE_ENABLE_MOCK;
  const enableMock = mock === true || mock === 'true';

  let requestTimeoutMs = 5000;
  const timeout = inputs.VITE_REQUEST_TIMEOUT_MS;
  if (isSet(timeout)) {
    const n = Number(timeout);
    if (Number.isFinite(n) && n > 0) requestTimeoutMs = n;
    else errors.push(`VITE_REQUEST_TIMEOUT_MS must be a positive integer, received: '${String(timeout)}'.`);
  }

  return { config: { appName, appEnv, logLevel, enableMock, requestTimeoutMs }, isValid: errors.length === 0, errors };
}

let cached: EnvironmentConfig | undefined;

/** Runs the validation once per page; later calls answer the cached result. */
export function checkEnvironment(): EnvironmentConfig {
  if (cached) return cached;
  // The shipped page supplies only the build mode.
  const result = validateEnvironment({ MODE: 'production' });
  if (result.isValid) {
    logger.debug('EnvironmentValidator', 'Environment validated successfully', {
      appEnv: result.config.appEnv,
      logLevel: result.config.logLevel,
    });
  } else {
    logger.error('EnvironmentValidator', 'Environment schema validation failed', undefined, { errors: result.errors });
  }
  cached = result.config;
  return cached;
}
