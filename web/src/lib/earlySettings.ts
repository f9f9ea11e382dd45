// The settings are the first data the glance needs. The page asks for them
// the moment its script starts, while the framework and the stores are still
// being set up; the forced refresh at mount takes this answer instead of
// asking a second time.
import { commandClient } from './commandClient';
import { isInsideShell } from './bridge';

let early: Promise<Record<string, string>> | null = null;

/** Sends the settings request now, once, inside the shell. */
export function requestSettingsEarly(): void {
  if (early || !isInsideShell()) return;
  early = commandClient.system.getSettings();
  // a failure surfaces where the answer is taken
  early.catch(() => undefined);
}

/** The early answer, handed out once; later refreshes ask anew. */
export function takeEarlySettings(): Promise<Record<string, string>> | undefined {
  const answer = early ?? undefined;
  early = null;
  return answer;
}
