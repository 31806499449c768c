// The System Tools tab: one card per maintenance task, run after a confirmation, followed
// live through `system-task-progress`, stoppable, with the last outcome on its card.
import { useEffect, useState } from 'react';
import { invoke, listen } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { askConfirm } from '../../common/confirm';
import { failureText } from '../../common/format';
import { ErrorBanner } from '../../common/widgets';
import { serviceNeededKey, usePrivilegedService } from '../../service/PrivilegedServiceProvider';
import { ServiceBanner } from '../../service/ServiceBanner';
import {
  finishedOutcome,
  progressWidth,
  systemTaskMessageText,
  type SystemTask,
  type SystemTaskProgress,
} from './systemTaskRules';
import '../disk/disk.css';
import './systemtasks.css';

export function SystemTasksView() {
  const { t } = useLanguage();
  const service = usePrivilegedService();
  const [tasks, setTasks] = useState<SystemTask[]>([]);
  const [progress, setProgress] = useState<SystemTaskProgress | null>(null);
  const [runningId, setRunningId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [stopping, setStopping] = useState(false);

  useEffect(() => {
    let alive = true;
    const take = (record: SystemTaskProgress) => {
      if (!alive) return;
      setProgress(record);
      if (record.running) setRunningId(record.taskId);
      else if (record.finished) {
        setRunningId(null);
        setStopping(false);
      }
    };
    invoke<SystemTask[]>('get_system_tasks')
      .then((list) => alive && setTasks(list))
      .catch((e) => alive && setError(failureText(e) || t('sysLoadError')));
    let unlisten: (() => void) | null = null;
    try {
      unlisten = listen<SystemTaskProgress>('system-task-progress', take);
    } catch {
      // Without the listener the entry read still shows the last record.
    }
    invoke<SystemTaskProgress>('get_system_task_progress')
      .then((record) => {
        if (!alive) return;
        setProgress(record);
        if (record.running) setRunningId(record.taskId);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
      unlisten?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const run = async (task: SystemTask) => {
    if (runningId) return;
    if (task.requiresAdmin && !service.isAdmin) {
      if (!service.serviceAvailable) void service.ensureService();
      setError(t(serviceNeededKey(service)));
      return;
    }
    const yes = await askConfirm(fill(t('sysConfirmMessage'), { task: t(task.titleKey) }), t('sysConfirmTitle'));
    if (!yes) return;
    setError(null);
    setStopping(false);
    try {
      await invoke('run_system_task', { taskId: task.id });
      setRunningId(task.id);
    } catch (e) {
      setError(failureText(e) || t('sysRunError'));
    }
  };

  const stop = async () => {
    if (!runningId || stopping) return;
    setStopping(true);
    try {
      await invoke('cancel_system_task');
    } catch (e) {
      setError(failureText(e) || t('sysStopError'));
      setStopping(false);
    }
  };

  return (
    <div className="tool-view systemtasks-page">
      <div className="view-header">
        <h2>{t('sysTitle')}</h2>
      </div>
      <p className="view-desc">{t('sysDesc')}</p>
      <ServiceBanner />
      {error && <ErrorBanner text={error} />}
      <div className="systemtasks-cards">
        {tasks.map((task) => {
          const isRunning = runningId === task.id;
          const width = isRunning ? progressWidth(progress) : null;
          const outcome = isRunning ? null : finishedOutcome(progress, task.id, t);
          return (
            <section key={task.id} className="systemtask-card" data-task={task.id}>
              <h3>
                {t(task.titleKey)}
                {task.requiresAdmin && !service.isAdmin && <span className="systemtask-badge">{t('sysAdminBadge')}</span>}
              </h3>
              <p className="muted">{t(task.descKey)}</p>
              <div className="systemtask-estimate">{fill(t('sysEstimatedTime'), { minutes: String(task.estimatedMinutes) })}</div>
              <div className="systemtask-actions">
                <button type="button" className="btn primary" disabled={runningId !== null} onClick={() => void run(task)}>
                  {isRunning ? t('sysRunning') : t('sysRun')}
                </button>
                {isRunning && (
                  <button type="button" className="btn secondary" disabled={stopping} onClick={() => void stop()}>
                    {stopping ? t('sysStopping') : t('sysStop')}
                  </button>
                )}
              </div>
              {isRunning && (
                <div className="systemtask-progress" role="status">
                  <div className={width === null ? 'disk-bar system-progress-indeterminate' : 'disk-bar'}>
                    <div className="disk-bar-fill" style={width === null ? undefined : { width: `${width}%` }} />
                  </div>
                  <div className="systemtask-line">
                    {width !== null
                      ? fill(t('sysProgress'), { percent: (progress?.percent ?? 0).toFixed(1) })
                      : systemTaskMessageText(progress?.logLine ?? '', t) || t('sysRunning')}
                  </div>
                </div>
              )}
              {outcome &&
                (outcome.failed ? (
                  <ErrorBanner text={outcome.text} />
                ) : (
                  <div className="systemtask-outcome" role="status">
                    {outcome.text}
                  </div>
                ))}
            </section>
          );
        })}
      </div>
    </div>
  );
}
