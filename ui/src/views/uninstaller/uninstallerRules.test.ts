import { describe, expect, it } from 'vitest';
import { formatProgramSize, programKey, visiblePrograms, type InstalledProgram } from './uninstallerRules';

const program = (name: string, publisher: string, installDate: string, estimatedSize: number): InstalledProgram => ({
  name,
  publisher,
  installDate,
  estimatedSize,
  version: '',
  uninstallString: 'x',
  icon: '',
  registryKey: 'HKCU',
  registrySubkey: `U\\${name}`,
});

describe('program sizes', () => {
  it.each([
    [0, '--'],
    [-5, '--'],
    [512, '512 KB'],
    [1024, '1 MB'],
    [1536, '2 MB'],
    [1_048_576, '1.0 GB'],
    [1_572_864, '1.5 GB'],
  ])('%j KB shows as %j', (kb, text) => expect(formatProgramSize(kb)).toBe(text));
});

describe('visible rows', () => {
  const programs = [
    program('beta', 'Contoso', '20240101', 10),
    program('Alpha', 'Fabrikam', '20230101', 300),
    program('Gamma', 'contoso ltd', '', 0),
  ];

  it('filters by name or publisher, trimmed and ignoring case', () => {
    expect(visiblePrograms(programs, '  CONTOSO ', 'name').map((p) => p.name)).toEqual(['beta', 'Gamma']);
    expect(visiblePrograms(programs, 'alp', 'name').map((p) => p.name)).toEqual(['Alpha']);
  });

  it('sorts by name, size or date', () => {
    expect(visiblePrograms(programs, '', 'name').map((p) => p.name)).toEqual(['Alpha', 'beta', 'Gamma']);
    expect(visiblePrograms(programs, '', 'size').map((p) => p.name)).toEqual(['Alpha', 'beta', 'Gamma']);
    expect(visiblePrograms(programs, '', 'date').map((p) => p.name)).toEqual(['beta', 'Alpha', 'Gamma']);
  });

  it('tells rows apart by name and registry place', () => {
    expect(programKey(programs[0])).not.toBe(programKey({ ...programs[0], registryKey: 'HKLM' }));
  });
});
