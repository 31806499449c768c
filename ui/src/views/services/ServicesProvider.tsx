// The Windows services list, loaded once when the page starts (and again when the language
// changes) and kept between visits of the Services tab.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import type { ServiceInfo } from './servicesRules';
import { failureText } from '../../common/format';

export interface ServicesValue {
  services: ServiceInfo[];
  loading: boolean;
  error: string | null;
  loadServices: () => Promise<void>;
  startService: (name: string) => Promise<boolean>;
  stopService: (name: string) => Promise<boolean>;
  clearError: () => void;
}

const ServicesContext = createContext<ServicesValue | null>(null);

export function ServicesProvider({ children }: { children: ReactNode }) {
  const { lang, t } = useLanguage();
  const [services, setServices] = useState<ServiceInfo[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const tRef = useRef(t);
  tRef.current = t;

  const loadServices = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const answer = await invoke<ServiceInfo[]>('list_services');
      setServices(Array.isArray(answer) ? answer : []);
    } catch (e) {
      setError(failureText(e) || tRef.current('servicesLoadError'));
      setServices([]);
    } finally {
      setLoading(false);
    }
  }, []);

  const change = useCallback(
    async (command: 'start_service' | 'stop_service', name: string) => {
      setError(null);
      try {
        await invoke(command, { name });
      } catch {
        // The core's reason is not shown: the fixed sentence says what failed.
        setError(tRef.current('servicesActionError'));
        return false;
      }
      await loadServices();
      return true;
    },
    [loadServices],
  );

  const startService = useCallback((name: string) => change('start_service', name), [change]);
  const stopService = useCallback((name: string) => change('stop_service', name), [change]);
  const clearError = useCallback(() => setError(null), []);

  useEffect(() => {
    void loadServices();
  }, [lang, loadServices]);

  const value = useMemo(
    () => ({ services, loading, error, loadServices, startService, stopService, clearError }),
    [services, loading, error, loadServices, startService, stopService, clearError],
  );
  return <ServicesContext.Provider value={value}>{children}</ServicesContext.Provider>;
}

export function useServices(): ServicesValue {
  const value = useContext(ServicesContext);
  if (!value) throw new Error('useServices must be used within ServicesProvider');
  return value;
}
