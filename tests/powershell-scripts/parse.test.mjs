// Every driver script parses as PowerShell: a typo in one would otherwise show only on a
// real Windows machine, since the tests answer the scripts from the stand-in's table.

import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import Parser from 'tree-sitter';
import PowerShell from 'tree-sitter-powershell/bindings/node/index.js';

const scripts = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src/drivers/scripts');
const parser = new Parser();
parser.setLanguage(PowerShell);

function faults(node, found = []) {
  if (node.type === 'ERROR' || node.isMissing) found.push(`${node.type} at ${node.startPosition.row + 1}:${node.startPosition.column + 1}`);
  for (const child of node.children) faults(child, found);
  return found;
}

const files = readdirSync(scripts).filter((name) => name.endsWith('.ps1'));

test('there are driver scripts to check', () => assert.ok(files.length >= 10));

for (const name of files) {
  test(`${name} parses and carries its marker`, () => {
    const text = readFileSync(path.join(scripts, name), 'utf8');
    assert.deepEqual(faults(parser.parse(text).rootNode), []);
    assert.ok(text.startsWith(`# vorlent:${name.replace(/\.ps1$/, '')}\n`));
  });
}
