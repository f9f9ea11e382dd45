// Hardware, battery, network, monitors and the current alert, for the system
// tab, the glance and the settings panel.
import { commandClient, type CommandClient } from '../commandClient';
import { getBridge } from '../bridge';
import { errorText, logger } from '../logger';
import type { AlertPayload, BatteryInfo, MonitorInfo, SystemMetrics, WifiInfo } from '../types';

export function defaultMetrics(): SystemMetrics {
  return {
    cpuUsage: 0, cpuBrand: 'Processor', cpuCores: 1, cpuFrequencyMhz: 0, cpuTemp: null,
    ramUsedMb: 0, ramTotalMb: 1024, ramPercent: 0, diskName: '/', diskUsedGb: 0, diskTotalGb: 1,
    diskPercent: 0, gpuName: 'GPU', gpuUsage: null, gpuVramUsedMb: null, gpuVramTotalMb: null,
    gpuTemp: null, uptimeSeconds: 0, osName: 'System', hostName: 'localhost', netRxKbps: 0, netTxKbps: 0,
  };
}

export class SystemStore {
  // Absent until the system says otherwise: a machine without one never shows "0%".
  battery = $state<BatteryInfo>({ percentage: 0, isCharging: false, health: 100, cycles: 0, isPresent: false });
  wifi = $state<WifiInfo>({ ssid: 'Tidak Terhubung', strength: 0, isConnected: false });
  alert = $state<AlertPayload>({ icon: '', title: '', message: '' });
  monitors = $state<MonitorInfo[]>([]);
  storageIsFallback = $state(false);
  // Replaced whole, never deeply watched: a sample every 2 s must not
  // allocate a proxy per key.
  metrics = $state.raw<SystemMetrics>(defaultMetrics());
  // Samples that arrive while no view shows them wait here without a render.
  private metricsShown = true;
  private pendingMetrics: SystemMetrics | null = null;

  constructor(private readonly client: CommandClient = commandClient) {}

  updateMetrics(partial: Partial<SystemMetrics>): void {
    if (this.metricsShown) {
      this.metrics = { ...this.metrics, ...partial };
      return;
    }
    if (!this.pendingMetrics) this.pendingMetrics = { ...this.metrics };
    Object.assign(this.pendingMetrics, partial);
  }
  setMetricsShown(shown: boolean): void {
    this.metricsShown = shown;
    if (shown && this.pendingMetrics) {
      this.metrics = this.pendingMetrics;
      this.pendingMetrics = null;
    }
  }
  updateBattery(partial: Partial<BatteryInfo>): void {
    this.battery = { ...this.battery, ...partial };
  }
  updateWifi(partial: Partial<WifiInfo>): void {
    this.wifi = { ...this.wifi, ...partial };
  }
  setAlert(alert: AlertPayload): void {
    this.alert = alert;
  }

  async loadMetrics(): Promise<void> {
    try {
      const m = await this.client.system.getMetrics();
      if (m !== null && m !== undefined) {
        this.pendingMetrics = null;
        if (this.metricsShown) this.metrics = m;
        else this.pendingMetrics = { ...m };
      }
    } catch (error) {
      logger.warn('System', 'Failed to fetch hardware metrics', { error: errorText(error) });
    }
  }

  async loadMonitors(): Promise<void> {
    try {
      const list = await this.client.system.getMonitors();
      if (Array.isArray(list) && list.length > 0) this.monitors = list;
    } catch (error) {
      logger.warn('System', 'Failed to get monitors', { error: errorText(error) });
    }
  }

  async exitApp(closeWindow: () => Promise<void> | void = defaultCloseWindow): Promise<void> {
    try {
      await this.client.system.exitApp();
    } catch {
      try {
        await closeWindow();
      } catch {
        window.close();
      }
    }
  }
}

function defaultCloseWindow(): Promise<void> {
  const bridge = getBridge();
  if (!bridge) throw new Error('no shell');
  return bridge.closeWindow();
}
