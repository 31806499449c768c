import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../ipc';
import { INITIAL_SERVICE_STATE, ServiceMonitor, type ServiceState } from './serviceMonitor';

export interface PrivilegedServiceValue extends ServiceState {
  refreshAdmin: () => Promise<void>;
  ensureService: () => Promise<boolean>;
}

const PrivilegedServiceContext = createContext<PrivilegedServiceValue | null>(null);

export function PrivilegedServiceProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<ServiceState>(INITIAL_SERVICE_STATE);
  const monitorRef = useRef<ServiceMonitor | null>(null);

  useEffect(() => {
    const monitor = new ServiceMonitor((cmd, args) => invoke(cmd, args), setState);
    monitorRef.current = monitor;
    monitor.start();
    return () => monitor.stop();
  }, []);

  const value = useMemo<PrivilegedServiceValue>(
    () => ({
      ...state,
      refreshAdmin: () => monitorRef.current?.refreshAdmin() ?? Promise.resolve(),
      ensureService: () => monitorRef.current?.ensureService() ?? Promise.resolve(false),
    }),
    [state],
  );
  return <PrivilegedServiceContext.Provider value={value}>{children}</PrivilegedServiceContext.Provider>;
}

export function usePrivilegedService(): PrivilegedServiceValue {
  const value = useContext(PrivilegedServiceContext);
  if (!value) throw new Error('usePrivilegedService must be used within PrivilegedServiceProvider');
  return value;
}

/**
 * Why privileged work cannot run now: the service is being started or is missing, or it runs
 * without administrator rights (as the program does). The text of the banner and of a refusal.
 */
export function serviceNeededKey(s: Pick<ServiceState, 'serviceEnsuring' | 'serviceAvailable'>): string {
  return s.serviceEnsuring || !s.serviceAvailable ? 'serviceRestarting' : 'serviceUnavailable';
}

/** The banner a privileged view shows while the work cannot be done; null when it can. */
export function serviceBannerKey(s: ServiceState): string | null {
  if (!s.checked || s.isAdmin) return null;
  return serviceNeededKey(s);
}
