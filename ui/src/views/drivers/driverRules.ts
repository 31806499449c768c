// The Drivers view's rules as plain functions over the core's records: status normalisation,
// grouping, counting, search and sort, the progress and error texts, and the busy rule.

export interface DriverDevice {
  name: string;
  hardwareId: string;
  driverVersion: string;
  provider: string;
  className: string;
  driverDate: string;
  status: string;
  problemCode: number;
  category?: string;
  source?: string;
  stabilityScore?: number;
  recommendedVersion?: string;
}

export interface DriverDeduction {
  reason: string;
  points: number;
  deviceName: string;
  count?: number;
}

export interface DriverRecommendation {
  updateId: string;
  title: string;
  deviceName: string;
  manufacturer: string;
  currentVersion: string;
  availableVersion: string;
  hardwareId: string;
  source: string;
}

export interface DriverHealthReport {
  score: number;
  deviceCount: number;
  elapsedMs: number;
  devices: DriverDevice[];
  deductions: DriverDeduction[];
  recommendations: DriverRecommendation[];
  wuChecked: boolean;
}

export interface DriverActionResult {
  success: boolean;
  message: string;
  rebootRequired: boolean;
}

export interface DriverBackupInfo {
  id: string;
  createdAt: string;
  driverCount: number;
  sizeBytes: number;
}

export interface DriverProgress {
  stage: string;
  percent?: number;
  message?: string;
  running: boolean;
  category?: string;
}

export interface DriverGroup {
  key: string;
  name: string;
  category: string;
  driverVersion: string;
  driverDate: string;
  provider: string;
  source: string;
  status: string;
  problemCode: number;
  stabilityScore: number;
  recommendedVersion: string;
  devices: DriverDevice[];
}

export type Translate = (key: string) => string;

export const STATUS_ORDER = ['failed', 'missing', 'outdated', 'disabled', 'unknown', 'optional', 'ok'];

export const CATEGORIES: Record<string, { key: string; icon: string }> = {
  cpu: { key: 'driverCatCpu', icon: '💻' },
  gpu: { key: 'driverCatGpu', icon: '🎮' },
  network: { key: 'driverCatNetwork', icon: '🌐' },
  audio: { key: 'driverCatAudio', icon: '🎵' },
  storage: { key: 'driverCatStorage', icon: '💾' },
  usb: { key: 'driverCatUsb', icon: '🔌' },
  bluetooth: { key: 'driverCatBluetooth', icon: '📡' },
  camera: { key: 'driverCatCamera', icon: '📷' },
  printer: { key: 'driverCatPrinter', icon: '🖨' },
  input: { key: 'driverCatInput', icon: '⌨️' },
  security: { key: 'driverCatSecurity', icon: '🔐' },
  power: { key: 'driverCatPower', icon: '🔋' },
  chipset: { key: 'driverCatChipset', icon: '🖥' },
  system: { key: 'driverCatSystem', icon: '⚙️' },
  virtual: { key: 'driverCatVirtual', icon: '☁️' },
  other: { key: 'driverCatOther', icon: '📦' },
};

export function categoryOf(id: string | undefined): { key: string; icon: string } {
  return (id && CATEGORIES[id]) || CATEGORIES.other;
}

export function normaliseStatus(status: string | undefined | null): string {
  if (!status) return 'unknown';
  if (status === 'error') return 'failed';
  if (status === 'attention') return 'unknown';
  return status;
}

export function statusRank(status: string): number {
  const rank = STATUS_ORDER.indexOf(status);
  return rank < 0 ? 7 : rank;
}

export function isOptionalLeftover(name: string): boolean {
  const lower = name.toLowerCase();
  return lower.includes('xtu') && ['component', 'extension', 'iocbios', 'extreme tuning'].some((w) => lower.includes(w));
}

export function effectiveStatus(device: Pick<DriverDevice, 'name' | 'className' | 'status'>): string {
  if (isOptionalLeftover(device.name)) return 'optional';
  if ((device.className ?? '').toLowerCase().includes('softwarecomponent') && device.name.toLowerCase().includes('xtu'))
    return 'optional';
  return normaliseStatus(device.status);
}

export function mergeDeductions(deductions: DriverDeduction[]): DriverDeduction[] {
  const merged: DriverDeduction[] = [];
  for (const d of deductions) {
    const name = (d.deviceName ?? '').trim();
    const count = d.count && d.count > 0 ? d.count : 1;
    const same = merged.find((m) => m.reason === d.reason && m.deviceName.toLowerCase() === name.toLowerCase());
    if (same) {
      same.count = (same.count ?? 0) + count;
      same.points = Math.max(same.points, d.points);
    } else {
      merged.push({ reason: d.reason, points: d.points, deviceName: name, count });
    }
  }
  return merged.sort(
    (a, b) => b.points - a.points || (b.count ?? 0) - (a.count ?? 0) || a.deviceName.localeCompare(b.deviceName),
  );
}

function stripBackslashes(text: string): string {
  return text.replace(/^\\+/, '');
}

export function recommendationNamesDevice(rec: DriverRecommendation, device: DriverDevice): boolean {
  const h = (rec.hardwareId ?? '').trim().toUpperCase();
  const d = (device.hardwareId ?? '').toUpperCase();
  if (h && (d.includes(stripBackslashes(h)) || h.includes(d))) return true;
  const n = (rec.deviceName ?? '').trim().toLowerCase();
  const m = device.name.toLowerCase();
  return !!n && (m.includes(n) || n.includes(m) || (rec.title ?? '').toLowerCase().includes(m));
}

/** The report as the view shows it: merged deductions, effective statuses, sources, marks. */
export function applyReport(report: DriverHealthReport): DriverHealthReport {
  const recs = report.recommendations ?? [];
  const devices = (report.devices ?? []).map((device) => {
    let status = effectiveStatus(device);
    if (recs.length > 0 && status === 'ok' && !isOptionalLeftover(device.name) && recs.some((r) => recommendationNamesDevice(r, device)))
      status = 'outdated';
    return { ...device, status, source: device.source || device.provider || 'Unknown' };
  });
  return { ...report, devices, deductions: mergeDeductions(report.deductions ?? []) };
}

export function displayName(name: string): string {
  return name
    .replace(/\s*#\d+$/, '')
    .replace(/\s*\(\d+\)$/, '')
    .replace(/\s+/g, ' ')
    .trim();
}

export function groupDevices(devices: DriverDevice[]): DriverGroup[] {
  const groups: DriverGroup[] = [];
  const byKey = new Map<string, DriverGroup>();
  for (const device of devices) {
    const status = effectiveStatus(device);
    const name = displayName(device.name);
    const key = [name.toLowerCase(), device.driverVersion, (device.provider ?? '').toLowerCase(), status].join('|');
    const group = byKey.get(key);
    if (group) {
      group.devices.push(device);
      group.problemCode = Math.max(group.problemCode, device.problemCode ?? 0);
      if (!group.source) group.source = device.source ?? '';
      continue;
    }
    const created: DriverGroup = {
      key,
      name,
      category: device.category || 'other',
      driverVersion: device.driverVersion,
      driverDate: device.driverDate,
      provider: device.provider,
      source: device.source || device.provider || 'Unknown',
      status,
      problemCode: device.problemCode ?? 0,
      stabilityScore: device.stabilityScore ?? 0,
      recommendedVersion: device.recommendedVersion ?? '',
      devices: [device],
    };
    byKey.set(key, created);
    groups.push(created);
  }
  return groups;
}

export type StatusCounts = Record<'all' | 'ok' | 'outdated' | 'failed' | 'missing' | 'disabled' | 'unknown' | 'optional', number>;

export function countGroups(groups: DriverGroup[]): StatusCounts {
  const counts: StatusCounts = { all: groups.length, ok: 0, outdated: 0, failed: 0, missing: 0, disabled: 0, unknown: 0, optional: 0 };
  for (const g of groups) {
    const s = normaliseStatus(g.status) as keyof StatusCounts;
    if (s in counts && s !== 'all') counts[s] += 1;
  }
  return counts;
}

/** The chips of the devices tab; the optional chip only when some group is optional. */
export function statusChips(counts: StatusCounts): { id: string; count: number; key: string }[] {
  const chips = [
    { id: 'all', count: counts.all, key: 'driverStatusAll' },
    { id: 'ok', count: counts.ok + counts.optional, key: 'driverChipHealthy' },
    { id: 'outdated', count: counts.outdated, key: 'driverChipOutdated' },
    { id: 'failed', count: counts.failed + counts.missing, key: 'driverChipFailed' },
    { id: 'disabled', count: counts.disabled, key: 'driverChipDisabled' },
  ];
  if (counts.optional > 0) chips.push({ id: 'optional', count: counts.optional, key: 'driverChipOptional' });
  return chips;
}

const STATUS_WORDS: Record<string, string[]> = {
  failed: ['failed', 'error', 'broken', 'issue', '异常', '失败'],
  missing: ['missing', 'install', '缺失'],
  outdated: ['outdated', 'update', 'need update', '更新'],
  disabled: ['disabled', '禁用'],
  ok: ['ok', 'healthy', 'normal', '正常'],
  unknown: ['unknown', '未知'],
};

export type SortColumn = 'name' | 'date' | 'status';

const nameCollator = new Intl.Collator(undefined, { sensitivity: 'base' });

export function filterGroups(groups: DriverGroup[], search: string, filter: string, column: SortColumn, ascending: boolean): DriverGroup[] {
  const text = search.trim().toLowerCase();
  const passes = (g: DriverGroup) => {
    if (!text) return true;
    for (const [status, words] of Object.entries(STATUS_WORDS))
      if (g.status === status && words.some((w) => text === w || text.includes(w))) return true;
    const haystack = [g.name, g.provider, g.source, g.category, g.driverVersion, g.status, ...g.devices.map((d) => d.className)]
      .join(' ')
      .toLowerCase();
    return haystack.includes(text);
  };
  const kept = (g: DriverGroup) => {
    if (filter === 'all') return true;
    if (filter === 'failed') return g.status === 'failed' || g.status === 'missing';
    if (filter === 'ok') return g.status === 'ok' || g.status === 'optional';
    return g.status === filter;
  };
  const byName = (a: DriverGroup, b: DriverGroup) => nameCollator.compare(a.name, b.name);
  const compare = (a: DriverGroup, b: DriverGroup) => {
    let order = 0;
    if (column === 'status') order = statusRank(a.status) - statusRank(b.status);
    else if (column === 'date') order = (a.driverDate || '').localeCompare(b.driverDate || '');
    return order || byName(a, b);
  };
  return groups.filter((g) => passes(g) && kept(g)).sort((a, b) => (ascending ? compare(a, b) : -compare(a, b)));
}

export function hasText(t: Translate, key: string): boolean {
  return t(key) !== key;
}

export function driverProgressText(t: Translate, message: string | undefined): string {
  if (!message) return t('driverHealthScanning');
  const key = `driverProg_${message}`;
  return hasText(t, key) ? t(key) : message;
}

export function driverErrorText(t: Translate, raw: string): string {
  const text = (raw ?? '').trim();
  const match = /(?:^|[^A-Za-z0-9_])((?:wu|backup|repair|leftover)_[A-Za-z_]+)(?![A-Za-z0-9_])/i.exec(text);
  const code = match ? match[1].toLowerCase() : text;
  const lower = text.toLowerCase();
  if (lower.includes('download failed') || /resultcode\s*[:=]?\s*4/i.test(text)) return t('driverProg_wu_download_failed');
  if (['categoryinfo', 'fullyqualifiederrorid', 'runtimeexception'].some((w) => lower.includes(w)) || text.includes('所在位置'))
    return t('driverProg_wu_install_failed');
  const key = `driverProg_${code}`;
  return hasText(t, key) ? t(key) : t('driverUpdateError');
}

export function actionLabelKey(status: string): string {
  switch (status) {
    case 'optional':
      return 'driverActionRemoveLeftover';
    case 'missing':
      return 'driverActionInstall';
    case 'failed':
      return 'driverActionRepair';
    case 'disabled':
      return 'driverActionEnable';
    case 'outdated':
      return 'driverActionUpdate';
    default:
      return 'driverActionDetails';
  }
}

export function findRecommendation(group: DriverGroup, recs: DriverRecommendation[]): DriverRecommendation | undefined {
  const name = group.name.toLowerCase();
  return recs.find((r) => {
    const label = (r.deviceName || r.title || '').toLowerCase();
    if (label && (label.includes(name) || name.includes(label))) return true;
    const rid = (r.hardwareId ?? '').toUpperCase();
    return (
      !!rid &&
      group.devices.some((d) => {
        const did = (d.hardwareId ?? '').toUpperCase();
        return !!did && (did.includes(rid) || rid.includes(did));
      })
    );
  });
}

export function backupSizeText(bytes: number | undefined | null): string {
  if (!bytes) return '—';
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  if (bytes < 1_073_741_824) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  return `${(bytes / 1_073_741_824).toFixed(2)} GB`;
}

export function scoreClass(score: number): string {
  return `driver-health-score--${score >= 90 ? 'good' : score >= 70 ? 'warn' : 'bad'}`;
}

export function progressBarPercent(progress: DriverProgress | null): number {
  if (!progress || progress.percent === undefined || progress.percent === null) return 12;
  return Math.max(8, Math.min(100, progress.percent));
}

export interface BusyFlags {
  scanning: boolean;
  wuChecking: boolean;
  applyingUpdateId: string | null;
  backingUp: boolean;
  workingGroupKey: string | null;
}

/** One driver operation at a time: every button that starts one is disabled meanwhile. */
export function isBusy(flags: BusyFlags): boolean {
  return flags.scanning || flags.wuChecking || flags.applyingUpdateId !== null || flags.backingUp || flags.workingGroupKey !== null;
}
