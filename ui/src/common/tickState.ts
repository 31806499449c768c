// The mark of a box that stands for a group of boxes.

/** Ticked when every member is, half-ticked when only some are, empty when none is. */
export type TickState = 'all' | 'some' | 'none';

/** The group's mark from how many of its members are ticked; a group without members counts as ticked. */
export function tickState(ticked: number, total: number): TickState {
  if (ticked >= total) return 'all';
  return ticked > 0 ? 'some' : 'none';
}
