// The disk view's records from the core and the rules that need no page.

export interface DiskVolume {
  letter: string;
  label: string;
  filesystem: string;
  totalBytes: number;
  freeBytes: number;
  driveType: string;
  optimizable: boolean;
}

export interface VolumeAnalysis {
  letter: string;
  mediaType: string;
  fragmentedPercent: number;
  averageFragmentsPerFile: number;
  largestFreeSpaceBytes: number;
  fragmentedFileCount: number;
  mftFragmentationPercent: number | null;
  needsOptimization: boolean;
  healthScore: number;
  recommendation: string;
  defragRecommended: boolean;
  averageFreeSpacePerExtentBytes: number;
  summary: string;
}

export interface DiskOptimizeStatus {
  letter: string;
  mode: string;
  running: boolean;
  percent: number;
  stage: string;
  logLine: string;
  error: string | null;
  finished: boolean;
}

export const OPTIMIZE_MODES = ['auto', 'retrim', 'defrag', 'freespace'] as const;

/** The current letter while it is listed; else the first optimizable volume, else the first. */
export function pickVolumeLetter(volumes: DiskVolume[], current: string): string {
  if (current && volumes.some((v) => v.letter === current)) return current;
  if (volumes.length === 0) return '';
  return (volumes.find((v) => v.optimizable) ?? volumes[0]).letter;
}

export function mediaLabelKey(media: string): string {
  switch (media) {
    case 'ssd':
      return 'diskMediaSsd';
    case 'hdd':
      return 'diskMediaHdd';
    case 'usb':
      return 'diskMediaUsb';
    default:
      return 'diskMediaUnknown';
  }
}

/** The text key of a recommendation; none for a value the table does not know (shown as is). */
export function recommendationLabelKey(recommendation: string): string | null {
  switch (recommendation) {
    case 'good':
      return 'diskRecGood';
    case 'optimize':
      return 'diskRecOptimize';
    case 'defrag':
      return 'diskRecDefrag';
    case 'retrim':
      return 'diskRecRetrim';
    default:
      return null;
  }
}

/** The text key of an optimisation mode; none for an unknown one. */
export function modeLabelKey(mode: string): string | null {
  switch (mode) {
    case 'auto':
      return 'diskModeAuto';
    case 'retrim':
      return 'diskModeRetrim';
    case 'defrag':
      return 'diskModeDefrag';
    case 'freespace':
      return 'diskModeFreespace';
    default:
      return null;
  }
}

/** Used share of a volume in whole percent; 0 for a volume without size. */
export function usedPercent(volume: DiskVolume): number {
  if (volume.totalBytes <= 0) return 0;
  return Math.round(((volume.totalBytes - volume.freeBytes) / volume.totalBytes) * 100);
}

/** A failure as the page shows it: the core's text, else the view's own sentence. */
export function failureText(failure: unknown, fallback: string): string {
  const text = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : '';
  return text.trim() ? text : fallback;
}
