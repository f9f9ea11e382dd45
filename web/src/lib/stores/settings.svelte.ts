// The page's settings: a typed copy that starts from the local mirror, is
// reloaded from the native side at each refresh and saved back on change.
import { commandClient, type CommandClient } from '../commandClient';
import { errorText, logger as defaultLogger, type Logger } from '../logger';
import {
  defaultSettings,
  mergeSettings,
  settingsStorageKey,
  toSavedText,
  type AppSettings,
  type SettingKey,
} from '../logic/settings';

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function defaultStorage(): StorageLike | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export function readStoredSettings(storage: StorageLike | undefined = defaultStorage()): Record<string, unknown> {
  try {
    const text = storage?.getItem(settingsStorageKey);
    if (!text) return {};
    const parsed: unknown = JSON.parse(text);
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function writeStoredSettings(settings: AppSettings, storage: StorageLike | undefined = defaultStorage()): void {
  try {
    storage?.setItem(settingsStorageKey, JSON.stringify(settings));
  } catch {
    // quota or privacy mode: the mirror is only a head start
  }
}

export interface SaveOutcome {
  ok: boolean;
  error?: string;
}

type SettingsCommands = Pick<CommandClient['system'], 'getSettings' | 'isAutostartEnabled' | 'saveSetting' | 'setAutostart'>;

export class SettingsStore {
  settings = $state<AppSettings>({ ...defaultSettings });
  activeCategory = $state('general');
  readonly pendingSaves = new Map<SettingKey, { timer: ReturnType<typeof setTimeout>; value: string }>();

  constructor(
    private readonly commands: SettingsCommands = commandClient.system,
    private readonly storage: StorageLike | undefined = defaultStorage(),
    private readonly log: Logger = defaultLogger,
  ) {
    this.settings = mergeSettings(readStoredSettings(storage), { ...defaultSettings });
  }

  private writeMirror(): void {
    writeStoredSettings($state.snapshot(this.settings) as AppSettings, this.storage);
  }

  private set<K extends SettingKey>(key: K, value: AppSettings[K]): void {
    this.settings[key] = value;
  }

  private cancelPending(key: SettingKey): void {
    const pending = this.pendingSaves.get(key);
    if (pending) {
      clearTimeout(pending.timer);
      this.pendingSaves.delete(key);
    }
  }

  /**
   * First step of every refresh. Keys with a delayed save keep their local
   * value. `asked` is an answer already on its way (the page's early request).
   */
  async load(asked?: Promise<Record<string, string>>): Promise<void> {
    try {
      const answer = await (asked ?? this.commands.getSettings());
      const pending = new Set<string>(this.pendingSaves.keys());
      const merged = mergeSettings(answer ?? {}, $state.snapshot(this.settings) as AppSettings, pending);
      if (!pending.has('autostart')) {
        merged.autostart = Boolean(await this.commands.isAutostartEnabled());
      }
      this.settings = merged;
      this.writeMirror();
    } catch (error) {
      this.log.warn('Settings', 'Failed to load settings', { error: errorText(error) });
    }
  }

  /** Saves at once; a pending delayed save of the key is dropped. */
  async update<K extends SettingKey>(key: K, value: AppSettings[K]): Promise<SaveOutcome> {
    this.cancelPending(key);
    this.set(key, value);
    this.writeMirror();
    try {
      await this.commands.saveSetting(key, toSavedText(value));
      return { ok: true };
    } catch (error) {
      this.log.error('Settings', 'Save setting error', error);
      return { ok: false, error: errorText(error) };
    }
  }

  updateDebounced<K extends SettingKey>(key: K, value: AppSettings[K], delay = 200): void {
    this.set(key, value);
    this.writeMirror();
    this.cancelPending(key);
    const text = toSavedText(value);
    const timer = setTimeout(() => {
      this.pendingSaves.delete(key);
      this.commands.saveSetting(key, text).catch((error: unknown) => {
        this.log.error('Settings', 'Save debounced setting error', error);
      });
    }, delay);
    this.pendingSaves.set(key, { timer, value: text });
  }

  /** Sends every delayed save now, in the order they were made. */
  /** Sends the delayed saves at once; resolves when all are answered. */
  flushPending(): Promise<void> {
    if (this.pendingSaves.size === 0) return Promise.resolve();
    this.writeMirror();
    const saves: Promise<unknown>[] = [];
    for (const [key, pending] of this.pendingSaves) {
      clearTimeout(pending.timer);
      saves.push(
        this.commands.saveSetting(key, pending.value).catch((error: unknown) => {
          this.log.error('Settings', 'Flush pending setting error', error);
        }),
      );
    }
    this.pendingSaves.clear();
    return Promise.all(saves).then(() => undefined);
  }

  async toggleAutostart(enabled: boolean): Promise<void> {
    this.settings.autostart = enabled;
    this.writeMirror();
    try {
      await this.commands.setAutostart(enabled);
      await this.update('autostart', enabled);
    } catch (error) {
      this.log.error('Autostart', 'Failed to toggle autostart', error);
    }
  }
}
