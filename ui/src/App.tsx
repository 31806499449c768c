import { useEffect, useState } from 'react';
import { invoke } from './ipc';

export function App() {
  const [prefs, setPrefs] = useState<Record<string, unknown> | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    invoke<Record<string, unknown>>('get_all_preferences')
      .then(setPrefs)
      .catch((e) => setError(String(e)));
  }, []);
  return (
    <main>
      <h1>Vorlent</h1>
      {error && <p className="error">{error}</p>}
      {prefs && <pre id="preferences">{JSON.stringify(prefs, null, 2)}</pre>}
    </main>
  );
}
