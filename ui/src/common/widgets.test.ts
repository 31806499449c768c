import { describe, expect, it } from 'vitest';
import { groupSelection, ringPercent, type ResultItem } from './widgets';

const item = (id: string, checked: boolean): ResultItem => ({ id, name: id, size: '1 KB', sizeBytes: 1024, checked });

describe('groupSelection', () => {
  it('is half-ticked with two of three and ticking changes only the unticked one', () => {
    const s = groupSelection([item('a', true), item('b', true), item('c', false)]);
    expect(s.state).toBe('some');
    expect(s.toChange(true)).toEqual(['c']);
  });

  it('is fully ticked when all are and unticking changes every one', () => {
    const s = groupSelection([item('a', true), item('b', true)]);
    expect(s.state).toBe('all');
    expect(s.toChange(false)).toEqual(['a', 'b']);
  });
});

describe('ringPercent', () => {
  it.each([
    [-0.5, 0],
    [0.234, 23],
    [0.995, 100],
    [7, 100],
    [Number.NaN, 0],
  ])('%d gives %d', (p, percent) => {
    expect(ringPercent(p)).toBe(percent);
  });
});
