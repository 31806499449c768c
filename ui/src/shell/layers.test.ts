/// <reference types="vite/client" />
// The page's layers, from the ground up. A module imports only from its own layer or the ones
// below; the frame on top (with the view registry) is the one place that knows every view, so
// no helper, state or view ever imports it, and no import runs in a circle.
import { describe, expect, it } from 'vitest';

const LAYERS: Array<{ name: string; folders: string[] }> = [
  { name: 'channel', folders: ['ipc.ts', 'ipc.test.ts', 'testing/'] },
  { name: 'language and theme', folders: ['i18n/', 'theme/'] },
  { name: 'shared helpers', folders: ['common/'] },
  { name: 'page-wide states', folders: ['service/', 'scan/', 'appupdate/'] },
  { name: 'views and pages', folders: ['views/', 'settings/'] },
  { name: 'frame', folders: ['shell/', 'main.tsx'] },
];

type Graph = Map<string, string[]>;

function layerOf(file: string): number {
  const index = LAYERS.findIndex((layer) => layer.folders.some((folder) => file === folder || file.startsWith(folder)));
  if (index < 0) throw new Error(`${file} belongs to no layer: add its folder to LAYERS`);
  return index;
}

/** The relative module specifiers a source file imports or re-exports, dynamic ones and mocks included. */
function specifiersOf(source: string): string[] {
  const code = source.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
  const found: string[] = [];
  const pattern = /(?:\bfrom\s*|\bimport\s*\(?\s*|vi\.mock\(\s*)'(\.{1,2}\/[^']*)'/g;
  for (const m of code.matchAll(pattern)) found.push(m[1]);
  return found;
}

function resolve(from: string, specifier: string, files: Set<string>): string | null {
  const parts = from.split('/').slice(0, -1);
  for (const part of specifier.split('/')) {
    if (part === '..') parts.pop();
    else if (part !== '.') parts.push(part);
  }
  const base = parts.join('/');
  return [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`].find((candidate) => files.has(candidate)) ?? null;
}

/** Module → the modules it imports (stylesheets and packages left out). */
function importGraph(sources: Record<string, string>): Graph {
  const files = new Set(Object.keys(sources));
  const graph: Graph = new Map();
  for (const [file, source] of Object.entries(sources)) {
    const targets = specifiersOf(source)
      .map((specifier) => resolve(file, specifier, files))
      .filter((target): target is string => target !== null);
    graph.set(file, [...new Set(targets)]);
  }
  return graph;
}

/** "a imports b" for every import that reaches up to a higher layer. */
function upwardImports(graph: Graph): string[] {
  const problems: string[] = [];
  for (const [file, targets] of graph) {
    for (const target of targets) {
      if (layerOf(target) > layerOf(file)) {
        problems.push(`${file} (${LAYERS[layerOf(file)].name}) imports ${target} (${LAYERS[layerOf(target)].name})`);
      }
    }
  }
  return problems.sort();
}

/** One circle of imports per strongly connected group of modules, each written "a → b → a". */
function importCircles(graph: Graph): string[] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const circles: string[] = [];
  let next = 0;
  const visit = (file: string) => {
    index.set(file, next);
    low.set(file, next);
    next++;
    stack.push(file);
    onStack.add(file);
    for (const target of graph.get(file) ?? []) {
      if (!index.has(target)) {
        visit(target);
        low.set(file, Math.min(low.get(file)!, low.get(target)!));
      } else if (onStack.has(target)) {
        low.set(file, Math.min(low.get(file)!, index.get(target)!));
      }
    }
    if (low.get(file) !== index.get(file)) return;
    const group: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      group.push(member);
    } while (member !== file);
    const selfImport = (graph.get(file) ?? []).includes(file);
    if (group.length > 1 || selfImport) circles.push([...group.sort(), group[0]].join(' → '));
  };
  for (const file of [...graph.keys()].sort()) if (!index.has(file)) visit(file);
  return circles.sort();
}

const pageSources = Object.fromEntries(
  Object.entries(import.meta.glob<string>('/src/**/*.{ts,tsx}', { query: '?raw', import: 'default', eager: true })).map(
    ([file, source]) => [file.replace(/^\/src\//, ''), source],
  ),
);

describe('the page’s layers', () => {
  it('finds every module of the page', () => {
    expect(Object.keys(pageSources)).toContain('shell/viewRegistry.ts');
    expect(Object.keys(pageSources)).toContain('common/confirm.ts');
    for (const file of Object.keys(pageSources)) expect(() => layerOf(file)).not.toThrow();
  });

  it('import only from their own layer or below', () => {
    expect(upwardImports(importGraph(pageSources))).toEqual([]);
  });

  it('hold no circle of imports', () => {
    expect(importCircles(importGraph(pageSources))).toEqual([]);
  });
});

describe('the layer check', () => {
  it.each([
    [
      'a helper importing the frame',
      { 'common/format.ts': "import { HubPage } from '../shell/HubTabs';", 'shell/HubTabs.tsx': '' },
      ['common/format.ts (shared helpers) imports shell/HubTabs.tsx (frame)'],
    ],
    [
      'a view importing the view registry, type-only',
      {
        'views/health/HealthCheckPage.tsx': "import type { HomePageProps } from '../../shell/viewRegistry';",
        'shell/viewRegistry.ts': "export * from '../views/health/HealthCheckPage';",
      },
      ['views/health/HealthCheckPage.tsx (views and pages) imports shell/viewRegistry.ts (frame)'],
    ],
    [
      'a page-wide state importing a view through a dynamic import',
      { 'scan/ScanProvider.tsx': "const m = import('../views/clean/rules');", 'views/clean/rules.ts': '' },
      ['scan/ScanProvider.tsx (page-wide states) imports views/clean/rules.ts (views and pages)'],
    ],
    [
      'imports downward and sideways',
      {
        'views/a/A.tsx': "import { b } from '../b/B';\nimport { f } from '../../common/format';",
        'views/b/B.tsx': "import { invoke } from '../../ipc';",
        'common/format.ts': '',
        'ipc.ts': '',
      },
      [],
    ],
  ])('flags %s', (_, sources, expected) => {
    expect(upwardImports(importGraph(sources))).toEqual(expected);
  });

  it('names each circle once, also one within a layer', () => {
    const graph = importGraph({
      'shell/PageFrame.tsx': "import { HOME_PAGE } from './viewRegistry';",
      'shell/viewRegistry.ts': "import type { NavigateFn } from './PageFrame';",
      'views/a/A.tsx': "import { a } from './A';",
      'views/b/B.tsx': "import { c } from '../c/C';",
      'views/c/C.tsx': '',
    });
    expect(importCircles(graph)).toEqual([
      'shell/PageFrame.tsx → shell/viewRegistry.ts → shell/PageFrame.tsx',
      'views/a/A.tsx → views/a/A.tsx',
    ]);
  });
});
