// State of the LAN sharing server and of its pairing panel.
import { commandClient, type CommandClient } from '../commandClient';
import { errorText, logger } from '../logger';
import type { SharingStatus } from '../types';

type SharingCommands = Pick<CommandClient['sharing'], 'getStatus' | 'startServer' | 'stopServer'> & {
  copyText: (text: string) => Promise<void>;
};

export function defaultSharingStatus(): SharingStatus {
  return { isRunning: false, ipAddress: '127.0.0.1', port: 4242, token: '', url: '', qrSvg: '', connectedDevices: 0 };
}

export class SharingStore {
  status = $state<SharingStatus>(defaultSharingStatus());
  isModalOpen = $state(false);
  isLoading = $state(false);
  copied = $state(false);
  private copyResetTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly commands: SharingCommands = {
      ...commandClient.sharing,
      copyText: (text) => commandClient.clipboard.copy(text),
    },
  ) {}

  async loadStatus(): Promise<void> {
    try {
      const s = await this.commands.getStatus();
      if (s !== null && s !== undefined) this.status = s;
    } catch (error) {
      logger.warn('Sharing', 'Failed to load sharing status', { error: errorText(error) });
    }
  }

  async startServer(port?: number): Promise<void> {
    this.isLoading = true;
    try {
      const s = await this.commands.startServer(port);
      if (s !== null && s !== undefined) this.status = s;
    } catch (error) {
      logger.error('Sharing', 'Failed to start sharing server', undefined, { error: errorText(error) });
    } finally {
      this.isLoading = false;
    }
  }

  async stopServer(): Promise<void> {
    this.isLoading = true;
    try {
      const s = await this.commands.stopServer();
      if (s !== null && s !== undefined) this.status = s;
    } catch (error) {
      logger.error('Sharing', 'Failed to stop sharing server', undefined, { error: errorText(error) });
    } finally {
      this.isLoading = false;
    }
  }

  toggleServer(): Promise<void> {
    return this.status.isRunning ? this.stopServer() : this.startServer();
  }

  openModal(): Promise<void> {
    this.isModalOpen = true;
    return this.status.isRunning ? this.loadStatus() : this.startServer();
  }

  closeModal(): void {
    this.isModalOpen = false;
  }

  markCopied(): void {
    this.clearCopyTimer();
    this.copied = true;
    this.copyResetTimer = setTimeout(() => {
      this.copyResetTimer = null;
      this.copied = false;
    }, 2000);
  }

  clearCopyTimer(): void {
    if (this.copyResetTimer !== null) clearTimeout(this.copyResetTimer);
    this.copyResetTimer = null;
  }

  async copyLink(): Promise<boolean> {
    const url = this.status.url;
    if (!url) return false;
    // The link carries the session token. Only the program's own clipboard
    // write is left out of the history; the web view's writer would be
    // recorded there like any other copy.
    try {
      await this.commands.copyText(url);
      this.markCopied();
      return true;
    } catch {
      this.clearCopyTimer();
      this.copied = false;
      return false;
    }
  }
}
