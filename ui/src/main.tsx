import './styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { initChannel } from './ipc';
import { AppRoot } from './shell/AppRoot';

initChannel();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
