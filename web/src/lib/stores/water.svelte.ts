// Today's water intake and its hourly bars. The goal and the reminder switch
// are settings: the water tab reads them from the settings store.
import { commandClient, type CommandClient } from '../commandClient';
import { errorText, logger } from '../logger';

export class WaterStore {
  todayWater = $state(0);
  waterHourlyBars = $state<number[]>(new Array(15).fill(0));

  constructor(private readonly client: CommandClient = commandClient) {}

  async loadStats(): Promise<void> {
    try {
      const s = await this.client.water.getStats();
      if (s !== null && s !== undefined) {
        this.todayWater = s.today_ml;
        if (Array.isArray(s.hourly_bars) && s.hourly_bars.length > 0) this.waterHourlyBars = s.hourly_bars;
      }
    } catch {
      try {
        const ml = await this.client.water.getToday();
        if (ml !== undefined) this.todayWater = ml;
      } catch (error) {
        logger.warn('Water', 'Failed to load water stats', { error: errorText(error) });
      }
    }
  }

  /** Logs a drink. A failed command is counted locally so the display still
   *  moves; `saved` tells the caller whether the database has it. */
  async add(ml: number, now: Date = new Date()): Promise<{ total: number; saved: boolean; error?: string }> {
    try {
      const stats = await this.client.water.add(ml);
      this.todayWater = stats.today_ml;
      if (stats.hourly_bars.length > 0) this.waterHourlyBars = stats.hourly_bars;
      return { total: this.todayWater, saved: true };
    } catch (error) {
      this.todayWater += ml;
      const bar = Math.min(14, Math.max(0, now.getHours() - 8));
      this.waterHourlyBars = this.waterHourlyBars.map((v, i) => (i === bar ? v + ml : v));
      return { total: this.todayWater, saved: false, error: errorText(error) };
    }
  }

  async reset(): Promise<{ ok: boolean; error?: string }> {
    try {
      await this.client.water.reset();
      this.todayWater = 0;
      this.waterHourlyBars = new Array(15).fill(0);
      return { ok: true };
    } catch (error) {
      logger.error('Water', 'Failed to reset water counter', error);
      return { ok: false, error: errorText(error) };
    }
  }
}
