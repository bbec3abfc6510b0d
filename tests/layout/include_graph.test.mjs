import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { checkTree, isOsHeader } from './include_graph.mjs';

const repoSrc = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src');

test('the source tree keeps its floor plan', () => {
  assert.deepEqual(checkTree(repoSrc), []);
});

const scratch = mkdtempSync(join(tmpdir(), 'include-graph-'));
after(() => rmSync(scratch, { recursive: true, force: true }));
let trees = 0;

// A throwaway src/ from { 'folder/file.cpp': 'text' }.
function tree(files) {
  const root = join(scratch, String(trees++));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

test('a clean tree passes', () => {
  const root = tree({
    'base/result.hpp': '#include <string>\n',
    'net/http.cpp': '#include "net/http.hpp"\n#include "base/result.hpp"\n',
    'net/http.hpp': '',
    'app/run.cpp': '#include "net/http.hpp"\n#include "app/run.hpp"\n',
    'app/run.hpp': '',
    'platform/linux/fd.cpp': '#include <unistd.h>\n#include <sys/stat.h>\n',
  });
  assert.deepEqual(checkTree(root), []);
});

test('what breaks the plan is named with the line that does it', () => {
  const cases = [
    {
      name: 'two folders including each other',
      files: { 'a/x.hpp': '#include "b/y.hpp"\n', 'b/y.hpp': '\n#include "a/x.hpp"\n' },
      expected: [/folders include each other: a -> b \(src\/a\/x\.hpp:1\), b -> a \(src\/b\/y\.hpp:2\)/],
    },
    {
      name: 'a circle through three folders',
      files: { 'a/x.cpp': '#include "b/y.hpp"\n', 'b/y.hpp': '#include "c/z.hpp"\n', 'c/z.hpp': '#include "a/x.hpp"\n', 'a/x.hpp': '' },
      expected: [/a -> b .*, b -> c .*, c -> a /],
    },
    {
      name: 'a subsystem including the composition root',
      files: { 'meeting/m.cpp': '#include "app/state.hpp"\n', 'app/state.hpp': '' },
      expected: [/src\/meeting\/m\.cpp:1 includes "app\/state\.hpp"/],
    },
    {
      name: 'an operating-system header above the seam',
      files: { 'update/install.cpp': '#include <archive.h>\n  #  include <unistd.h>\n', 'logging/bridge.cpp': '#include <glib.h>\n' },
      expected: [/src\/logging\/bridge\.cpp:1 .*<glib\.h>/, /src\/update\/install\.cpp:2 .*<unistd\.h>/],
    },
    {
      name: 'a desktop header in the platform interfaces rather than their Linux side',
      files: { 'platform/audio.hpp': '#include <pulse/pulseaudio.h>\n' },
      expected: [/src\/platform\/audio\.hpp:1 .*<pulse\/pulseaudio\.h>/],
    },
  ];
  for (const { name, files, expected } of cases) {
    const problems = checkTree(tree(files)).sort();
    assert.equal(problems.length, expected.length, `${name}: ${problems.join('; ')}`);
    expected.forEach((pattern, i) => assert.match(problems[i], pattern, name));
  }
});

test('system headers are told from the C++ library and other dependencies', () => {
  for (const name of ['unistd.h', 'sys/socket.h', 'glib.h', 'gio/gio.h', 'libsecret/secret.h', 'pulse/pulseaudio.h', 'X11/Xlib.h', 'iconv.h'])
    assert.equal(isOsHeader(name), true, name);
  for (const name of ['string', 'cerrno', 'boost/asio.hpp', 'curl/curl.h', 'archive.h', 'openssl/sha.h', 'nlohmann/json.hpp'])
    assert.equal(isOsHeader(name), false, name);
});
