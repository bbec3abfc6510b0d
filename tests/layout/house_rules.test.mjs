// Rules of the house that a reader of the code can check by text: regular
// expressions go through RE2 (never <regex>), and no comment labels code by
// the numbers of the documents it was planned from.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const CXX = /\.(c|cc|cpp|h|hpp|in)$/;
const CODE = /\.(c|cc|cpp|h|hpp|in|ts|tsx|mjs|js|cmake|sh)$/;
const SKIPPED = new Set(['node_modules', 'dist', 'build', '.git']);

function* files(dir) {
  for (const entry of readdirSync(dir)) {
    if (SKIPPED.has(entry)) continue;
    const path = join(dir, entry);
    if (statSync(path).isDirectory()) yield* files(path);
    else yield path;
  }
}

function offences(folders, accept, pattern) {
  const found = [];
  for (const folder of folders) {
    for (const file of files(join(ROOT, folder))) {
      const rel = relative(ROOT, file).split(sep).join('/');
      if (!accept.test(file) || rel.startsWith('tests/layout/')) continue;
      readFileSync(file, 'utf8').split('\n').forEach((line, index) => {
        if (pattern.test(line)) found.push(`${rel}:${index + 1}: ${line.trim()}`);
      });
    }
  }
  return found;
}

const TREES = ['src', 'tests', 'bench', 'tools', 'ui/src', 'scripts'];

test('C++ code uses RE2, never the standard regular expressions', () => {
  assert.deepEqual(offences(TREES, CXX, /#\s*include\s*<regex>|std::(regex|sregex|smatch|cmatch|regex_)/), []);
});

test('code names its sections by what they are, not by planning numbers', () => {
  assert.deepEqual(offences(TREES, CODE, /\(subsystems? \d+\)|\bsubsystem \d+\b|\bPart \d+\.\d+|\bpiece-0\d/), []);
});

// g++ 12 destroys a temporary written inside a co_await expression twice:
// a lambda handed to run_blocking there frees what its captures hold (a
// shared pointer, a channel end) twice. Such callables are named first.
// (The wait lists' predicates inside co_await capture plain pointers only.)
function lambdasAwaitedOnTheBlockingPool(folders) {
  const found = [];
  const lambda = /\[[^\[\]"']*\]\s*(\([^()]*\)\s*)?(mutable\s*)?(->\s*[^{;]+)?\{/;
  for (const folder of folders) {
    for (const file of files(join(ROOT, folder))) {
      if (!CXX.test(file)) continue;
      const rel = relative(ROOT, file).split(sep).join('/');
      const text = readFileSync(file, 'utf8').replace(/\/\/[^\n]*/g, '');
      for (const match of text.matchAll(/\bco_await\b/g)) {
        const statement = text.slice(match.index, text.indexOf(';', match.index) + 1);
        if (/\brun_blocking\s*\(/.test(statement) && lambda.test(statement)) {
          const line = text.slice(0, match.index).split('\n').length;
          found.push(`${rel}:${line}: ${statement.split('\n')[0].trim()}`);
        }
      }
    }
  }
  return found;
}

test('no lambda is written inside a co_await on the blocking pool', () => {
  assert.deepEqual(lambdasAwaitedOnTheBlockingPool(['src', 'tests', 'bench']), []);
});
