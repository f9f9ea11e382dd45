// Dates, due-date labels, the month grid and the filters of the to-do tab.
import type { TodoItem } from '../types';

export const MONTHS = ['Januari', 'Februari', 'Maret', 'April', 'Mei', 'Juni', 'Juli', 'Agustus', 'September', 'Oktober', 'November', 'Desember'];
export const SHORT_MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'Mei', 'Jun', 'Jul', 'Agu', 'Sep', 'Okt', 'Nov', 'Des'];
export const WEEKDAYS = ['Min', 'Sen', 'Sel', 'Rab', 'Kam', 'Jum', 'Sab'];

export type TodoFilter = 'date' | 'all' | 'upcoming' | 'no-date';

const two = (n: number) => String(n).padStart(2, '0');

export function dateText(d: Date): string {
  return `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function addDays(d: Date, days: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days);
}

export function dueOf(todo: { [key: string]: unknown }): string | null {
  const v = todo.dueDate;
  if (typeof v !== 'string') return null;
  const t = v.trim();
  return t === '' ? null : t;
}

export function dueLabel(date: string | null | undefined, now: Date = new Date()): string {
  const d = typeof date === 'string' ? date.trim() : '';
  if (!d) return 'Tanpa tenggat';
  if (d === dateText(now)) return 'Hari ini';
  if (d === dateText(addDays(now, 1))) return 'Besok';
  if (d === dateText(addDays(now, -1))) return 'Kemarin';
  const parts = d.split('-');
  if (parts.length !== 3 || parts.some((p) => p.trim() === '' || !Number.isFinite(Number(p)))) return d;
  const [y, m, day] = parts.map(Number);
  if (m < 1 || m > 12) return d;
  const base = `${day} ${SHORT_MONTHS[m - 1]}`;
  return y !== now.getFullYear() ? `${base} ${y}` : base;
}

export function isOverdue(todo: TodoItem, now: Date = new Date()): boolean {
  const due = dueOf(todo);
  return !todo.isDone && due !== null && due < dateText(now);
}

export interface DaySummary {
  total: number;
  done: number;
  pending: number;
  overdue: boolean;
}

export function daySummary(todos: TodoItem[], now: Date = new Date()): Map<string, DaySummary> {
  const today = dateText(now);
  const out = new Map<string, DaySummary>();
  for (const t of todos) {
    const due = dueOf(t);
    if (due === null) continue;
    const s = out.get(due) ?? { total: 0, done: 0, pending: 0, overdue: false };
    s.total++;
    if (t.isDone) s.done++;
    else {
      s.pending++;
      if (due < today) s.overdue = true;
    }
    out.set(due, s);
  }
  return out;
}

export interface DayCell {
  day: number;
  month: number; // 0-11
  year: number;
  date: string;
  inMonth: boolean;
  isToday: boolean;
}

export function monthGrid(year: number, month: number, now: Date = new Date()): DayCell[] {
  const today = dateText(now);
  const cell = (d: Date, inMonth: boolean): DayCell => {
    const date = dateText(d);
    return { day: d.getDate(), month: d.getMonth(), year: d.getFullYear(), date, inMonth, isToday: date === today };
  };
  const first = new Date(year, month, 1);
  const days = new Date(year, month + 1, 0).getDate();
  const cells: DayCell[] = [];
  for (let i = first.getDay(); i > 0; i--) cells.push(cell(new Date(year, month, 1 - i), false));
  for (let d = 1; d <= days; d++) cells.push(cell(new Date(year, month, d), true));
  for (let d = 1; cells.length % 7 !== 0; d++) cells.push(cell(new Date(year, month + 1, d), false));
  return cells;
}

export function filterTodos(todos: TodoItem[], filter: TodoFilter, selected: string | null, now: Date = new Date()): TodoItem[] {
  const today = dateText(now);
  if (filter === 'date' && selected) return todos.filter((t) => dueOf(t) === selected);
  if (filter === 'upcoming') return todos.filter((t) => (dueOf(t) ?? '') !== '' && (dueOf(t) as string) >= today);
  if (filter === 'no-date') return todos.filter((t) => dueOf(t) === null);
  return todos;
}

/** A date text shown day first, as Indonesian dates are written: 13/12/2026. */
export function dayMonthText(date: string | null | undefined): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(typeof date === 'string' ? date.trim() : '');
  return m ? `${m[3]}/${m[2]}/${m[1]}` : '';
}

/**
 * What a person typed into a date field, read day first: "13/12/2026",
 * "13-12-26", "13.12" (this year). Null for an empty field; undefined when
 * the text is not a date of the calendar.
 */
export function parseDayMonth(text: string, now: Date = new Date()): string | null | undefined {
  const t = text.trim();
  if (t === '') return null;
  const m = /^(\d{1,2})\s*[/.-]\s*(\d{1,2})(?:\s*[/.-]\s*(\d{2}|\d{4}))?$/.exec(t);
  if (!m) return undefined;
  const day = Number(m[1]);
  const month = Number(m[2]);
  const year = m[3] === undefined ? now.getFullYear() : m[3].length === 2 ? 2000 + Number(m[3]) : Number(m[3]);
  const d = new Date(year, month - 1, day);
  if (d.getFullYear() !== year || d.getMonth() !== month - 1 || d.getDate() !== day) return undefined;
  return dateText(d);
}
