// Writes src/lib/generated/contract.ts, the page's types of the command and
// event contract, from config/commands.json and config/events.json. Run by
// the npm scripts before anything compiles the page; the file is only
// rewritten when its text changes, so watchers see no edit for a no-op run.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const target = join(here, '..', 'src', 'lib', 'generated', 'contract.ts');

const readJson = (name) => JSON.parse(readFileSync(join(root, 'config', name), 'utf8'));
const { commands } = readJson('commands.json');
const { events, records: recordShapes } = readJson('events.json');

const argTypes = {
  string: 'string',
  bool: 'boolean',
  u8: 'number',
  u16: 'number',
  u32: 'number',
  u64: 'number',
  i32: 'number',
  i64: 'number',
  f64: 'number',
};
const plain = { null: 'null', bool: 'boolean', number: 'number', string: 'string', unknown: 'unknown', stringMap: 'Record<string, string>' };
// Records written in events.json are generated here; any other record name
// is one of the page's own types.
const ownRecords = new Set(Object.keys(recordShapes));
const records = new Set();

// "ShelfItem[]|null" and friends; an object is a record of such types.
function tsType(shape, where) {
  if (typeof shape === 'object' && shape !== null) {
    const fields = Object.entries(shape).map(([key, inner]) => {
      const optional = key.endsWith('?');
      return `${optional ? key.slice(0, -1) : key}${optional ? '?' : ''}: ${tsType(inner, where)}`;
    });
    return `{ ${fields.join('; ')} }`;
  }
  return String(shape)
    .split('|')
    .map((alternative) => {
      const list = alternative.endsWith('[]');
      const name = list ? alternative.slice(0, -2) : alternative;
      let type = plain[name];
      if (!type) {
        if (!/^[A-Z][A-Za-z]*$/.test(name)) throw new Error(`${where}: unknown type "${alternative}"`);
        if (!ownRecords.has(name)) records.add(name);
        type = name;
      }
      return list ? `${type}[]` : type;
    })
    .join(' | ');
}

const argLines = [];
const answerLines = [];
const keyLines = [];
for (const command of commands) {
  const fields = command.args.map((arg) => {
    const type = argTypes[arg.type];
    if (!type) throw new Error(`${command.name}: unknown argument type "${arg.type}"`);
    return arg.required ? `${arg.key}: ${type}` : `${arg.key}?: ${type} | null`;
  });
  argLines.push(`  ${command.name}: ${fields.length ? `{ ${fields.join('; ')} }` : 'Record<string, never>'};`);
  answerLines.push(`  ${command.name}: ${tsType(command.answer, command.name)};`);
  keyLines.push(`  ${command.name}: [${command.args.map((arg) => `'${arg.key}'`).join(', ')}],`);
}
const pascal = (name) => name.replace(/(^|-)([a-z])/g, (_, _dash, letter) => letter.toUpperCase());
const recordLines = Object.entries(recordShapes).map(([name, shape]) => {
  const fields = Object.entries(shape).map(([key, type]) => {
    const optional = key.endsWith('?');
    return `  ${optional ? key.slice(0, -1) : key}${optional ? '?' : ''}: ${tsType(type, `${name}.${key}`)};`;
  });
  return `export type ${name} = {\n${fields.join('\n')}\n};\n`;
});
// An event with kinds carries {type, payload}: one union member per kind.
const kindLines = [];
const eventLines = events.map((event) => {
  if (!event.kinds) return `  '${event.name}': ${tsType(event.payload, event.name)};`;
  const union = pascal(event.name);
  const kinds = Object.entries(event.kinds).map(([kind, type]) => `  ${kind}: ${tsType(type, `${event.name}.${kind}`)};`);
  kindLines.push(`/** The payload of each kind of ${event.name}. */
export interface ${union}Payloads {
${kinds.join('\n')}
}

export type ${union}Kind = keyof ${union}Payloads;

/** ${event.name} as sent: one member per kind, told apart by \`type\`. */
export type ${union} = { [K in ${union}Kind]: { type: K; payload: ${union}Payloads[K] } }[${union}Kind];
`);
  return `  '${event.name}': ${union};`;
});

const text = `// Generated from config/commands.json and config/events.json by
// scripts/contract.mjs; edit those files instead.
import type { ${[...records].sort().join(', ')} } from '../types';

// The records the native side writes, keys in the order it writes them.
// Object types, not interfaces: a record passes where any object is read.
${recordLines.join('\n')}
${kindLines.join('\n')}
/** The arguments of each command; null stands for an absent optional one. */
export interface CommandArgs {
${argLines.join('\n')}
}

/** What each command answers when it succeeds. */
export interface CommandAnswers {
${answerLines.join('\n')}
}

export type CommandName = keyof CommandArgs;

/** Every argument key of each command, in the contract's order. */
export const commandArgKeys: { readonly [C in CommandName]: readonly (keyof CommandArgs[C])[] } = {
${keyLines.join('\n')}
};

/** The payload of each event the native side sends. */
export interface EventPayloads {
${eventLines.join('\n')}
}

export type EventName = keyof EventPayloads;
`;

let current = null;
try {
  current = readFileSync(target, 'utf8');
} catch {
  // not generated yet
}
if (current !== text) {
  mkdirSync(dirname(target), { recursive: true });
  writeFileSync(target, text);
}
