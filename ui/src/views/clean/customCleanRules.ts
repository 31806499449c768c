// What the Clean tab shows, as plain functions of the scan state.
import { categoryOfCleaner, type Cleaner, type WorkerView } from '../../scan/rules';
import { cleanerCategories, type CleanerCategory } from '../../scan/tables';
import { tickState, type TickState } from '../../common/tickState';

export type CustomViewState = 'welcome' | 'scanning' | 'results';

/** Scanning only while this tab's own scan runs; a health scan leaves it as it was. */
export function customViewState(busy: boolean, workerView: WorkerView, customScanned: boolean): CustomViewState {
  if (busy && workerView === 'custom') return 'scanning';
  return customScanned ? 'results' : 'welcome';
}

export interface ShownCategory {
  category: CleanerCategory;
  cleaners: Cleaner[];
  /** Every option key of the category's cleaners, in catalog order. */
  keys: string[];
}

/** The catalog placed in its categories, in category order; empty categories are left out. */
export function shownCategories(catalog: Cleaner[]): ShownCategory[] {
  const byCategory = new Map<string, Cleaner[]>();
  for (const cleaner of catalog) {
    const id = categoryOfCleaner(cleaner.id);
    const list = byCategory.get(id) ?? [];
    list.push(cleaner);
    byCategory.set(id, list);
  }
  return cleanerCategories
    .filter((c) => (byCategory.get(c.id) ?? []).length > 0)
    .map((category) => {
      const cleaners = byCategory.get(category.id)!;
      const keys = cleaners.flatMap((cl) => (cl.options ?? []).map((o) => `${cl.id}.${o.id}`));
      return { category, cleaners, keys };
    });
}

/** A category's box: ticked when all its options are, half-ticked when some are (a category without options counts as ticked). */
export function categoryCheckState(keys: string[], selected: ReadonlySet<string>): TickState {
  return tickState(keys.filter((k) => selected.has(k)).length, keys.length);
}
