// The floor plan of src/, read from the `#include` lines only: folders
// directly under src/ must not reach each other in a circle, nothing
// outside src/app/ may include a header of src/app/, and only
// src/platform/linux/ may include operating-system or desktop headers.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

const SOURCE = /\.(c|cc|cpp|h|hpp|in)$/;
const INCLUDE = /^\s*#\s*include\s*([<"])([^>"]+)[>"]/;

// POSIX, GLib, libpulse, libsecret, X11, GTK, WebKitGTK, AppIndicator and their kin.
const OS_HEADERS = new Set([
  'unistd.h', 'fcntl.h', 'pthread.h', 'poll.h', 'signal.h', 'spawn.h', 'pwd.h', 'grp.h', 'dlfcn.h', 'iconv.h',
  'dirent.h', 'termios.h', 'syslog.h', 'sched.h', 'semaphore.h', 'netdb.h', 'ifaddrs.h', 'glob.h', 'libgen.h',
  'glib.h', 'glib-object.h', 'gio/gio.h', 'windows.h',
]);
const OS_PREFIXES = ['sys/', 'netinet/', 'arpa/', 'net/if', 'linux/', 'glib/', 'gio/', 'gobject/', 'libsecret/', 'pulse/', 'X11/', 'xcb/', 'dbus/', 'gtk/', 'gdk/', 'webkit2/', 'webkit/', 'jsc/', 'cairo', 'libayatana-appindicator/'];

export function isOsHeader(name) {
  return OS_HEADERS.has(name) || OS_PREFIXES.some((prefix) => name.startsWith(prefix));
}

function* sourceFiles(dir) {
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    if (statSync(path).isDirectory()) yield* sourceFiles(path);
    else if (SOURCE.test(entry)) yield path;
  }
}

// { folder: Map<included folder, first line that includes it> } and the
// file-level problems.
export function readTree(srcDir) {
  const folders = readdirSync(srcDir).filter((name) => statSync(join(srcDir, name)).isDirectory());
  const known = new Set(folders);
  const edges = new Map(folders.map((name) => [name, new Map()]));
  const problems = [];
  for (const file of sourceFiles(srcDir)) {
    const rel = relative(srcDir, file).split(sep).join('/');
    const from = rel.split('/')[0];
    const lines = readFileSync(file, 'utf8').split('\n');
    lines.forEach((line, index) => {
      const match = INCLUDE.exec(line);
      if (!match) return;
      const [, delimiter, name] = match;
      const where = `src/${rel}:${index + 1}`;
      if (isOsHeader(name) && !rel.startsWith('platform/linux/')) {
        problems.push(`${where} includes the system header <${name}> outside src/platform/linux/`);
      }
      if (delimiter !== '"') return;
      const to = name.split('/')[0];
      if (!known.has(to) || !name.includes('/') || to === from) return;
      if (to === 'app') problems.push(`${where} includes "${name}": nothing outside src/app/ includes the composition root`);
      if (!edges.get(from).has(to)) edges.get(from).set(to, where);
    });
  }
  return { edges, problems };
}

// Every circle among the folders, each as the chain of includes that closes it.
export function findCycles(edges) {
  const cycles = [];
  const state = new Map();
  const stack = [];
  const visit = (folder) => {
    state.set(folder, 'open');
    stack.push(folder);
    for (const [next, where] of edges.get(folder) ?? []) {
      if (state.get(next) === 'open') {
        const chain = stack.slice(stack.indexOf(next));
        const steps = chain.map((name, i) => {
          const target = chain[i + 1] ?? next;
          return `${name} -> ${target} (${i + 1 < chain.length ? edges.get(name).get(target) : where})`;
        });
        cycles.push(steps.join(', '));
      } else if (!state.has(next)) {
        visit(next);
      }
    }
    stack.pop();
    state.set(folder, 'done');
  };
  for (const folder of [...edges.keys()].sort()) if (!state.has(folder)) visit(folder);
  return cycles;
}

export function checkTree(srcDir) {
  const { edges, problems } = readTree(srcDir);
  return [...problems, ...findCycles(edges).map((cycle) => `folders include each other: ${cycle}`)];
}
