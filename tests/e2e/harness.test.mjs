// The harness's own checks that need no Wine: which leftover processes count as tools of a test.
import { spawn } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { once } from 'node:events';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { toolsOfThisTest } from './harness.mjs';

const tool = 'C:\\windows\\system32\\schtasks.exe';

// A process that looks like a Wine program to the harness: the command line Wine shows (the
// loader's while it starts the program, or the Windows one), this test's standard error, a
// pipe it writes its requests to and a reply pipe it holds both ends of and waits on, as Wine's
// first thread does. `served` keeps a reader on the request pipe, as the Wine server does.
async function fakeWineProcess(root, { starting, served }) {
  const dir = mkdtempSync(path.join(root, 'process-'));
  const requests = path.join(dir, 'requests');
  const replies = path.join(dir, 'replies');
  // Named as the tool, so that the program's command line is the one Wine shows.
  const script = tool;
  const madeFifos = spawn('mkfifo', [requests, replies]);
  assert.equal((await once(madeFifos, 'exit'))[0], 0);
  writeFileSync(path.join(dir, script), `exec 3<>'${replies}' 4<>'${requests}' 5>'${requests}' 4<&-\necho ready\nread -r _ <&3\n`);
  const server = served ? openSync(requests, 'r+') : null;
  const argv0 = starting ? '/usr/lib/wine/wine64' : tool;
  const args = starting ? [script, '/Query', '/TN', 'Vorlent\\Autostart'] : [script, '/Query'];
  const child = spawn('bash', args, { argv0, cwd: dir, stdio: ['ignore', 'pipe', 'inherit'] });
  await once(child.stdout, 'data');
  return { child, close: () => server !== null && closeSync(server) };
}

test('the tools of a test are the stand-ins still served by Wine, in either command-line shape; those Wine let go are ended', async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vorlent-harness-'));
  const cases = [
    { starting: true, served: true, listed: true },
    { starting: false, served: true, listed: true },
    { starting: true, served: false, listed: false },
    { starting: false, served: false, listed: false },
  ];
  const started = [];
  try {
    for (const shape of cases) started.push({ ...shape, ...(await fakeWineProcess(dir, shape)) });
    const tools = toolsOfThisTest();
    for (const { starting, served, listed, child } of started) {
      const name = `a ${served ? 'served' : 'let-go'} tool ${starting ? 'still starting' : 'started'}`;
      assert.equal(tools.some((t) => t.pid === child.pid && t.program === tool), listed, `${name} is listed: ${listed}`);
      if (!listed) {
        const [, signal] = await once(child, 'exit');
        assert.equal(signal, 'SIGKILL', `${name} is ended`);
      } else {
        assert.equal(child.exitCode ?? child.signalCode, null, `${name} is left running`);
      }
    }
  } finally {
    for (const { child, close } of started) {
      child.kill('SIGKILL');
      close();
    }
    rmSync(dir, { recursive: true, force: true });
  }
});
