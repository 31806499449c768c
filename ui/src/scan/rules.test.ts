import { describe, expect, it } from 'vitest';
import { translate } from '../i18n/translate';
import {
  allowedByPreferences,
  buildCleanConfirmation,
  categoryOfCleaner,
  cleanLeftOutNotes,
  cleanReplyErrorKey,
  defaultChecked,
  describeEngineError,
  flushStreamed,
  groupResultsByCleaner,
  isFinalPhase,
  keepAfterFailure,
  mergeScanReply,
  preferenceCategory,
  preselectedOptionKeys,
  progressFrame,
  raiseTarget,
  removeCleaned,
  selectAllKeys,
  startProgress,
  stopOutcome,
  toScanEntry,
  type ListsState,
  type ScanResultEntry,
  type SelectionPreferences,
} from './rules';
import { aiTempScopeKeys, cleanWarnings, cleanerCategories, destructiveOptionKeys, userFolderNames } from './tables';

const LOGS_ONLY: SelectionPreferences = { cleanCookies: false, cleanHistory: false, cleanLogs: true };
const ALL_ON: SelectionPreferences = { cleanCookies: true, cleanHistory: true, cleanLogs: true };
const ALL_OFF: SelectionPreferences = { cleanCookies: false, cleanHistory: false, cleanLogs: false };

function entry(id: string, sizeBytes: number, checked = true, name = `${id.split('.')[0]} - ${id}`): ScanResultEntry {
  return { ...toScanEntry({ id, name, sizeBytes }, ALL_ON), checked };
}

describe('fixed tables', () => {
  it('hold the counts the page relies on', () => {
    expect(destructiveOptionKeys.size).toBe(29);
    expect(aiTempScopeKeys).toHaveLength(89);
    expect(new Set(aiTempScopeKeys).size).toBe(89);
    expect(Object.keys(cleanWarnings)).toHaveLength(32);
    expect(Object.keys(userFolderNames)).toHaveLength(6);
    expect(cleanerCategories.map((c) => c.id)).toEqual(['windows', 'internet', 'applications', 'advanced', 'ai_temp', 'app_temp', 'user_data']);
  });

  it('list no cleaner in two categories', () => {
    const all = cleanerCategories.flatMap((c) => c.cleanerIds);
    expect(new Set(all).size).toBe(all.length);
  });

  it('warn before every destructive option and every user folder', () => {
    for (const key of destructiveOptionKeys) expect(cleanWarnings[key], key).toBeDefined();
    for (const key of Object.keys(userFolderNames)) expect(destructiveOptionKeys.has(key)).toBe(true);
  });
});

describe('preferenceCategory', () => {
  it.each([
    ['firefox.cookies', 'cookie'],
    ['google_chrome.COOKIES', 'cookie'],
    ['firefox.history_cookie', 'cookie'],
    ['microsoft_edge.history', 'history'],
    ['app.history_logs', 'history'],
    ['system.logs', 'log'],
    ['windows_defender.logs', 'log'],
    ['vlc.debug.log', 'log'],
    ['app.system_logs_dialog', 'log'],
    ['app.application_logs_dialog', 'log'],
    ['x.dialog.log', 'log'],
    ['x.dialog_cache', null],
    ['x.logdialog', null],
    ['office.login_cache', 'log'],
    ['system.tmp', null],
    ['windows_explorer.thumbnails', null],
  ])('%s is %s', (key, category) => {
    expect(preferenceCategory(key)).toBe(category);
  });
});

describe('allowedByPreferences and defaultChecked', () => {
  it.each([
    ['cookie', LOGS_ONLY, false],
    ['cookie', ALL_ON, true],
    ['history', LOGS_ONLY, false],
    ['history', ALL_ON, true],
    ['log', LOGS_ONLY, true],
    ['log', ALL_OFF, false],
    [null, ALL_OFF, true],
  ] as const)('%s with %o allows %s', (category, prefs, allowed) => {
    expect(allowedByPreferences(category, prefs)).toBe(allowed);
  });

  it.each([
    ['app_temp_files.wechat_chat', ALL_ON, false],
    ['user_data_files.user_documents', ALL_ON, false],
    ['firefox.cookies', LOGS_ONLY, false],
    ['firefox.cookies', ALL_ON, true],
    ['system.logs', LOGS_ONLY, true],
    ['system.logs', ALL_OFF, false],
    ['windows_defender.logs', ALL_OFF, false],
    ['windows_explorer.thumbnails', ALL_OFF, true],
    ['x.dialog_cache', ALL_OFF, true],
  ] as const)('%s with %o starts checked: %s', (key, prefs, checked) => {
    expect(defaultChecked(key, prefs)).toBe(checked);
  });
});

describe('toScanEntry', () => {
  it.each([
    [{ id: 'system.tmp', name: 'System - Temporary files', sizeBytes: 1_610_612_736, description: 'temp' }, '1.5 GB', 'system', 'temp'],
    [{ id: 'system.tmp', name: 'System - Temporary files', sizeBytes: 0 }, '0 B', 'system', ''],
    [{ id: 'noseparator', name: 'x', sizeBytes: 2048, description: null }, '2 KB', 'noseparator', ''],
  ])('%o', (raw, size, cleanerId, description) => {
    const e = toScanEntry(raw, LOGS_ONLY);
    expect(e).toMatchObject({ id: raw.id, size, cleanerId, description, sizeBytes: raw.sizeBytes });
  });
});

describe('categoryOfCleaner', () => {
  it.each([
    ['system', 'windows'],
    ['windows_explorer', 'windows'],
    ['firefox', 'internet'],
    ['thunderbird', 'internet'],
    ['vscode', 'applications'],
    ['claude', 'advanced'],
    ['ai_temp_files', 'ai_temp'],
    ['app_temp_files', 'app_temp'],
    ['user_data_files', 'user_data'],
    ['some_new_cleaner', 'advanced'],
    ['', 'advanced'],
  ])('%s is in %s', (cleaner, category) => {
    expect(categoryOfCleaner(cleaner)).toBe(category);
  });
});

describe('describeEngineError', () => {
  it.each([
    ['Scan was cancelled', 'scanCancelled', 'cleanCancelled'],
    ['Vorlent Service is not running. Start it from Windows Services (Vorlent Service), or reinstall Vorlent.', 'scanServiceRequired', 'cleanServiceRequired'],
    ['SYSTEM_CLEAN: the service is not running', 'scanServiceRequired', 'cleanServiceRequired'],
    ['Failed: ACCESS IS DENIED (os error 5)', 'scanPermissionDenied', 'cleanPermissionDenied'],
    ['[WinError 5] 拒绝访问', 'scanPermissionDenied', 'cleanPermissionDenied'],
    ['DISK_SPACE_LOW', 'scanDiskSpaceLow', 'cleanDiskSpaceLow'],
    ['not enough memory', 'scanDiskSpaceLow', 'cleanDiskSpaceLow'],
    ['Failed to parse scan result: bad', 'scanEngineFailed', 'cleanEngineFailed'],
    ["'something odd'", 'scanEngineFailed', 'cleanEngineFailed'],
    ['C:\\Users\\me\\AppData is locked', 'scanEngineFailed', 'cleanEngineFailed'],
    ['path \\\\server\\share', 'scanEngineFailed', 'cleanEngineFailed'],
    ['KeyError: x', 'scanEngineFailed', 'cleanEngineFailed'],
    ['"two\nlines"', 'scanFailedGeneric', 'cleanFailedGeneric'],
    ['No options selected to scan', 'scanFailedGeneric', 'cleanFailedGeneric'],
    ['', 'scanFailedGeneric', 'cleanFailedGeneric'],
  ])('%j → %s / %s', (text, scanKey, cleanKey) => {
    expect(describeEngineError(text, 'scan')).toBe(scanKey);
    expect(describeEngineError(text, 'clean')).toBe(cleanKey);
  });

  it('reads the message of an error object and words null as generic', () => {
    expect(describeEngineError(new Error('operation cancelled'), 'clean')).toBe('cleanCancelled');
    expect(describeEngineError({ message: 'Access denied' }, 'scan')).toBe('scanPermissionDenied');
    expect(describeEngineError(null, 'scan')).toBe('scanFailedGeneric');
  });

  it('names only keys that both text tables hold', () => {
    for (const action of ['scan', 'clean'] as const) {
      for (const text of ['cancel', 'service is not running', 'access denied', 'disk', 'json', 'x']) {
        const key = describeEngineError(text, action);
        expect(translate('en', key)).not.toBe(key);
        expect(translate('zh', key)).not.toBe(key);
      }
    }
  });
});

describe('buildCleanConfirmation', () => {
  const t = (key: string) => translate('en', key);

  it('lists running programs, then warnings, then the question', () => {
    const q = buildCleanConfirmation({
      keys: ['system.tmp', 'user_data_files.user_music'],
      running: [{ id: 'firefox', name: 'Firefox' }],
      confirmClean: false,
      lang: 'en',
      t,
    });
    expect(q).toEqual({
      title: 'Confirm clean',
      message: [
        'The following programs are currently running. Close them before cleaning:',
        '• Firefox',
        'If you continue, items for these programs will be skipped.',
        '',
        'The following actions may disrupt your session:',
        '• Music — PERMANENTLY deletes everything in your Music folder (cannot be recovered). Prefer Migrate.',
        '',
        'Continue cleaning?',
      ].join('\n'),
    });
  });

  it.each([
    ['warnings only, in key order, in Chinese', ['windows_explorer.thumbnails', 'app_temp_files.wechat_chat'], null, true, 'zh',
      ['以下操作可能会影响您当前的使用：', `• ${cleanWarnings['windows_explorer.thumbnails'].zh}`, `• ${cleanWarnings['app_temp_files.wechat_chat'].zh}`, '', '要继续清理吗？'].join('\n')],
    ['plain question with the count', ['a.x', 'b.y', 'c.z'], [], true, 'en', 'Clean 3 selected items now?'],
    ['a failed running check adds nothing', ['a.x'], null, true, 'en', 'Clean 1 selected items now?'],
  ] as const)('%s', (_name, keys, running, confirmClean, lang, message) => {
    const tl = (key: string) => translate(lang, key);
    expect(buildCleanConfirmation({ keys: [...keys], running: running ? [...running] : null, confirmClean, lang, t: tl })?.message).toBe(message);
  });

  it('goes ahead without asking when nothing needs saying and confirmClean is off', () => {
    expect(buildCleanConfirmation({ keys: ['system.tmp'], running: [], confirmClean: false, lang: 'en', t })).toBeNull();
  });
});

describe('mergeScanReply', () => {
  it.each([
    {
      name: 'reply entries win and keep the ticks of streamed ones; size 0 is dropped',
      current: [entry('system.tmp', 100, false), entry('firefox.cache', 50, true)],
      reply: { cleanableBytes: 300, cleaners: [{ id: 'system.tmp', name: 's - t', sizeBytes: 200 }, { id: 'vlc.mru', name: 'v', sizeBytes: 100 }, { id: 'z.zero', name: 'z', sizeBytes: 0 }] },
      ids: ['system.tmp', 'vlc.mru'], checked: [false, true], total: 300, partial: false,
    },
    {
      name: 'an empty reply keeps the streamed items as a partial result',
      current: [entry('b.y', 10), entry('a.x', 5), entry('c.zero', 0)],
      reply: { cleanableBytes: 0, cleaners: [] },
      ids: ['b.y', 'a.x'], checked: [true, true], total: 15, partial: true,
    },
    {
      name: 'cleanableBytes 0 with sized entries sums the entries',
      current: [],
      reply: { cleanableBytes: 0, cleaners: [{ id: 'a.x', name: 'a', sizeBytes: 7 }, { id: 'b.logs', name: 'b', sizeBytes: 3 }] },
      ids: ['a.x', 'b.logs'], checked: [true, false], total: 10, partial: false,
    },
    {
      name: 'nothing streamed and nothing found',
      current: [],
      reply: null,
      ids: [], checked: [], total: 0, partial: false,
    },
  ])('$name', ({ current, reply, ids, checked, total, partial }) => {
    const merged = mergeScanReply(current, reply, { cleanCookies: false, cleanHistory: false, cleanLogs: false });
    expect(merged.items.map((e) => e.id)).toEqual(ids);
    expect(merged.items.map((e) => e.checked)).toEqual(checked);
    expect(merged.total).toBe(total);
    expect(merged.partial).toBe(partial);
  });

  it('a destructive item starts unchecked even from the reply', () => {
    const merged = mergeScanReply([], { cleaners: [{ id: 'app_temp_files.wechat_chat', name: 'w', sizeBytes: 9 }] }, ALL_ON);
    expect(merged.items[0].checked).toBe(false);
  });
});

describe('streamed items', () => {
  it('flush sorted by key with the positive total; a failure keeps only sized entries', () => {
    const map = new Map([
      ['system.tmp', entry('system.tmp', 30)],
      ['app.a', entry('app.a', 0)],
      ['firefox.cache', entry('firefox.cache', 12)],
    ]);
    const flushed = flushStreamed(map);
    expect(flushed.items.map((e) => e.id)).toEqual(['app.a', 'firefox.cache', 'system.tmp']);
    expect(flushed.total).toBe(42);
    expect(keepAfterFailure(flushed.items)?.items.map((e) => e.id)).toEqual(['firefox.cache', 'system.tmp']);
    expect(keepAfterFailure([entry('app.a', 0)])).toBeNull();
  });
});

describe('stopOutcome', () => {
  const texts = { partial: 'PARTIAL', cancelled: 'CANCELLED' };
  const lists = (health: ScanResultEntry[], custom: ScanResultEntry[]): ListsState => ({
    healthItems: health,
    customItems: custom,
    totalBytes: 999,
    customTotalBytes: 999,
    healthScanned: false,
    customScanned: false,
    scanError: 'old',
    scanNotice: null,
  });

  it('keeps what a running custom scan found, leaving the health list alone', () => {
    const out = stopOutcome(lists([entry('h.a', 5)], [entry('c.a', 4), entry('c.zero', 0)]), 'custom', texts);
    expect(out.customItems.map((e) => e.id)).toEqual(['c.a']);
    expect(out).toMatchObject({ customTotalBytes: 4, customScanned: true, scanError: null, scanNotice: 'PARTIAL', totalBytes: 999 });
    expect(out.healthItems).toHaveLength(1);
  });

  it('keeps what a running health scan found', () => {
    const out = stopOutcome(lists([entry('h.a', 5), entry('h.b', 6)], []), 'health', texts);
    expect(out).toMatchObject({ totalBytes: 11, healthScanned: true, scanNotice: 'PARTIAL' });
  });

  it.each([
    ['a health scan that found nothing empties the custom list too', 'health' as const, [entry('h.z', 0)], [entry('c.a', 4)]],
    ['a custom scan that found only empty items', 'custom' as const, [entry('h.a', 5)], [entry('c.z', 0)]],
    ['no scan running', null, [entry('h.a', 5)], [entry('c.a', 4)]],
  ])('%s', (_name, running, health, custom) => {
    const out = stopOutcome(lists(health, custom), running, texts);
    expect(out).toEqual({
      healthItems: [], customItems: [], totalBytes: 0, customTotalBytes: 0,
      healthScanned: false, customScanned: false, scanNotice: null, scanError: 'CANCELLED',
    });
  });
});

describe('clean results', () => {
  it('cleaned keys leave the list and the total falls by their positive sizes, not below 0', () => {
    const items = [entry('a.x', 10), entry('b.y', 20), entry('c.z', 0)];
    expect(removeCleaned(items, 30, ['a.x', 'c.z'])).toEqual({ items: [items[1]], total: 20 });
    expect(removeCleaned(items, 5, ['b.y']).total).toBe(0);
  });

  it.each([
    [{ bytesCleaned: 10, errors: [] }, null],
    [{ bytesCleaned: 10 }, null],
    [{ bytesCleaned: 10, errors: ['SYSTEM_CLEAN: x'] }, 'cleanPartialWarnings'],
    [{ bytesCleaned: 0, errors: ['a', 'Access Is Denied'] }, 'cleanPermissionDenied'],
    [{ errors: ['nothing recognisable'] }, 'cleanFailedGeneric'],
    [{ bytesCleaned: 0, errors: ['Left for an administrator: System - Temporary files: C:\\Windows\\Temp'] }, null],
    [{ bytesCleaned: 0, errors: ['Skipped a folder of yours: VORLENT_USER_TEMP: D:\\t: lies outside the profile; skipped', 'x'] }, 'cleanFailedGeneric'],
  ])('%o → %s', (reply, key) => {
    expect(cleanReplyErrorKey(reply)?.key ?? null).toBe(key);
  });

  it('names what the clean left out, and only that', () => {
    const skipped = 'Skipped a folder of yours: VORLENT_USER_TEMP: D:\\t: lies outside the profile; skipped';
    const left = 'Left for an administrator: System - System logs: C:\\Windows\\Logs';
    expect(cleanLeftOutNotes({ bytesCleaned: 5, errors: ['locked.tmp', skipped, left] })).toEqual([skipped, left]);
    expect(cleanLeftOutNotes({ bytesCleaned: 5 })).toEqual([]);
  });
});

describe('selectAllKeys', () => {
  it('ticks unchecked sized entries but never a destructive option', () => {
    const items = [
      entry('system.tmp', 10, false),
      entry('user_data_files.user_documents', 500, false),
      entry('app_temp_files.wechat_chat', 50, false),
      entry('firefox.cache', 0, false),
      entry('vlc.mru', 3, true),
    ];
    expect(selectAllKeys(items)).toEqual(['system.tmp']);
  });
});

describe('preselectedOptionKeys', () => {
  const catalog = [
    { id: 'firefox', name: 'Firefox', options: [{ id: 'cookies', name: 'Cookies' }, { id: 'cache', name: 'Cache' }, { id: 'url_history', name: 'History' }] },
    { id: 'system', name: 'System', options: [{ id: 'logs', name: 'Logs' }, { id: 'tmp', name: 'Temp' }] },
  ];
  it.each([
    [LOGS_ONLY, ['system.logs']],
    [ALL_ON, ['firefox.cookies', 'firefox.url_history', 'system.logs']],
    [ALL_OFF, []],
  ])('%o → %o', (prefs, keys) => {
    expect(preselectedOptionKeys(catalog, prefs)).toEqual(keys);
  });
});

describe('groupResultsByCleaner', () => {
  it('groups by cleaner, largest first, equal totals in first-seen order, titles from the names', () => {
    const groups = groupResultsByCleaner([
      entry('b.one', 5, true, 'Bee - One'),
      entry('a.one', 10, true, 'Ay - One'),
      entry('c.one', 5, true, ' - Nameless'),
      entry('b.two', 5, true, 'Bee - Two'),
      entry('d.zero', 0, true, 'Dee - Zero'),
    ]);
    expect(groups.map((g) => [g.title, g.totalBytes, g.items.length])).toEqual([
      ['Bee', 10, 2],
      ['Ay', 10, 1],
      ['c', 5, 1],
    ]);
  });
});

describe('progress', () => {
  it('the target never falls and is at least 0.01', () => {
    let c = startProgress(0);
    c = raiseTarget(c, 40, 100);
    expect(c).toMatchObject({ target: 0.4, lastRiseMs: 100 });
    c = raiseTarget(c, 20, 200);
    expect(c).toMatchObject({ target: 0.4, lastRiseMs: 100 });
    c = raiseTarget(c, 250, 300);
    expect(c.target).toBe(1);
    expect(raiseTarget(startProgress(0), 0, 5).target).toBe(0.01);
  });

  it('closes 12 % of the gap a frame and creeps, capped, while the engine is quiet', () => {
    let c = { ...startProgress(0), target: 0.51 };
    let step = progressFrame(c, 16);
    expect(step.clock.shown).toBeCloseTo(0.01 + 0.12 * 0.5, 6);
    expect(step.publish).toBeCloseTo(0.07, 6);
    // Quiet engine: the shown value creeps on but stays below target + 0.05.
    c = { target: 0.5, shown: 0.5, lastRiseMs: 0, lastPublishMs: 0, lastPercent: 50 };
    step = progressFrame(c, 1000);
    expect(step.clock.shown).toBeCloseTo(0.5 + 0.0003 + 0.012, 6);
    step = progressFrame(c, 60_000);
    expect(step.clock.shown).toBeCloseTo(0.55, 6);
    // Within 120 ms of the last rise nothing moves, and the same percent is published only after 80 ms.
    step = progressFrame({ ...c, lastPublishMs: 50 }, 100);
    expect(step.publish).toBeNull();
  });

  it.each([
    [0.87, 'Scanning', false],
    [0.88, '', true],
    [0.2, '  Preparing results... ', true],
    [0.2, 'Summarizing...', true],
    [0.2, 'Finishing...', true],
    [0.2, 'Finishing', false],
    [0.2, undefined, false],
  ])('final phase at %s with %j: %s', (fraction, status, final) => {
    expect(isFinalPhase(fraction, status)).toBe(final);
  });
});
