// Runs every suite of the page, each whatever the others gave, and says how
// each ended: a red type check never hides the unit tests' result, nor the
// unit tests the browser tests'. Exits non-zero when any suite failed.
import { spawnSync } from 'node:child_process';

const suites = [
  { name: 'check', command: ['npm', 'run', 'check', '--silent'] },
  { name: 'vitest', command: ['npx', 'vitest', 'run'] },
  { name: 'build', command: ['npx', 'vite', 'build', '--logLevel', 'warn'] },
  // The browser tests read the built page: without a build they would test an
  // older one.
  {
    name: 'browser',
    command: ['node', '--test', '--test-concurrency=1', '--test-timeout=180000', 'tests/browser/'],
    needs: 'build',
  },
];

const results = new Map();
for (const suite of suites) {
  if (suite.needs && results.get(suite.needs).status !== 0) {
    results.set(suite.name, { status: 1, note: `not run: the ${suite.needs} failed` });
    continue;
  }
  const started = Date.now();
  const run = spawnSync(suite.command[0], suite.command.slice(1), { stdio: 'inherit' });
  const status = run.status ?? 1;
  const seconds = ((Date.now() - started) / 1000).toFixed(0);
  const how = run.error ? run.error.message : run.signal ? `signal ${run.signal}` : `exit ${status}`;
  results.set(suite.name, { status, note: status === 0 ? `${seconds} s` : `${how}, ${seconds} s` });
}

let failed = 0;
console.log('');
for (const [name, { status, note }] of results) {
  if (status !== 0) failed++;
  console.log(`page ${name}: ${status === 0 ? 'passed' : 'FAILED'} (${note})`);
}
console.log(`page suites: ${results.size - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
