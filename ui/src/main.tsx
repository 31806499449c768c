import './styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { initChannel } from './ipc';
import { App } from './App';

initChannel();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
