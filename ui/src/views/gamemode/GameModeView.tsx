// The Game Boost tab: the boost by hand, what it changed, automatic detection, the user's own
// games and the search of the stores' folders.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../../ipc';
import { useLanguage } from '../../i18n/LanguageProvider';
import { fill } from '../../i18n/translate';
import { openDialog } from '../../common/dialogs';
import { failureText, formatBytes } from '../../common/format';
import { ErrorBanner } from '../../common/widgets';
import {
  STATUS_POLL_MS,
  chosenPath,
  shouldPoll,
  stoppedServicesText,
  userGames,
  type GameBoostStatus,
  type GameCatalogEntry,
} from './gameModeRules';
import './gamemode.css';

export function GameModeView() {
  const { t } = useLanguage();
  const [status, setStatus] = useState<GameBoostStatus | null>(null);
  const [games, setGames] = useState<GameCatalogEntry[]>([]);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);

  const readStatus = useCallback(async () => {
    try {
      setStatus(await invoke<GameBoostStatus>('get_game_boost_status'));
    } catch (e) {
      setError(failureText(e));
    }
  }, []);
  const readGames = useCallback(async () => {
    try {
      setGames(userGames(await invoke<GameCatalogEntry[]>('list_game_catalog')));
    } catch {
      // The list stays as it was.
    }
  }, []);

  useEffect(() => {
    void readStatus();
    void readGames();
  }, [readStatus, readGames]);

  const polling = shouldPoll(status);
  useEffect(() => {
    if (!polling) return undefined;
    const timer = window.setInterval(() => void readStatus(), STATUS_POLL_MS);
    return () => window.clearInterval(timer);
  }, [polling, readStatus]);

  const toggleBoost = async () => {
    setWorking(true);
    setError(null);
    try {
      setStatus(await invoke<GameBoostStatus>(status?.active ? 'disable_game_boost' : 'enable_game_boost'));
    } catch (e) {
      setError(failureText(e));
    } finally {
      setWorking(false);
    }
  };

  const toggleAuto = async () => {
    try {
      setStatus(await invoke<GameBoostStatus>('set_game_boost_auto_detect', { enabled: !status?.autoDetectEnabled }));
    } catch (e) {
      setError(failureText(e));
    }
  };

  const addGame = async () => {
    try {
      const path = chosenPath(
        await openDialog({ multiple: false, title: t('gameBoostAddGame'), filters: [{ name: 'Executable', extensions: ['exe'] }] }),
      );
      if (!path) return;
      setGames(userGames(await invoke<GameCatalogEntry[]>('add_custom_game', { name: '', exePath: path })));
      await readGames();
      await readStatus();
    } catch (e) {
      setError(failureText(e));
    }
  };

  const removeGame = async (game: GameCatalogEntry) => {
    try {
      setGames(userGames(await invoke<GameCatalogEntry[]>('remove_custom_game', { process: game.process[0] ?? '' })));
      await readGames();
      await readStatus();
    } catch {
      // Not shown: the list read again tells the truth.
    }
  };

  const scanStores = async () => {
    setInfo(t('gameBoostScanning'));
    try {
      const count = await invoke<number>('scan_store_games');
      setInfo(fill(t('gameBoostScanDone'), { count: String(count) }));
      await readGames();
      await readStatus();
    } catch (e) {
      setError(failureText(e));
      setInfo(null);
    }
  };

  const active = !!status?.active;
  return (
    <div className="tool-view gamemode-page">
      <div className="view-header">
        <div className="view-heading gamemode-title">
          <h2>{t('gameBoostTitle')}</h2>
          {active && <span className="gamemode-badge">{t('gameBoostActive')}</span>}
        </div>
      </div>
      <p className="view-desc">{t('gameBoostLead')}</p>
      {error && <ErrorBanner text={error} />}
      <div className="gamemode-main">
        <button
          type="button"
          className={active ? 'btn secondary gamemode-toggle' : 'btn primary gamemode-toggle'}
          disabled={working}
          onClick={() => void toggleBoost()}
        >
          {working ? t('gameBoostWorking') : active ? t('gameBoostRestore') : t('gameBoostEnable')}
        </button>
        <ul className="gamemode-features">
          {['gameBoostFeat1', 'gameBoostFeat2', 'gameBoostFeat3', 'gameBoostFeat4'].map((key) => (
            <li key={key}>{t(key)}</li>
          ))}
        </ul>
      </div>
      {active && status && (
        <div className="gamemode-tiles">
          {status.detectedGame && (
            <div className="gamemode-tile" data-tile="detected">
              <span>{t('gameBoostDetected')}</span>
              <strong>{status.detectedGame}</strong>
            </div>
          )}
          <div className="gamemode-tile" data-tile="stopped">
            <span>{t('gameBoostStopped')}</span>
            <strong>{status.stoppedServices.length}</strong>
            <small>{stoppedServicesText(status)}</small>
          </div>
          <div className="gamemode-tile" data-tile="memory">
            <span>{t('gameBoostMemory')}</span>
            <strong>{formatBytes(status.memoryFreedBytes)}</strong>
          </div>
        </div>
      )}
      <section className="gamemode-auto">
        <h3>{t('gameBoostAutoTitle')}</h3>
        <p className="muted">{t('gameBoostAutoLead')}</p>
        <div className="gamemode-actions">
          <button
            type="button"
            className={status?.autoDetectEnabled ? 'btn secondary gamemode-auto-toggle' : 'btn primary gamemode-auto-toggle'}
            onClick={() => void toggleAuto()}
          >
            {status?.autoDetectEnabled ? t('gameBoostAutoDisable') : t('gameBoostAutoEnable')}
          </button>
          <button type="button" className="btn secondary gamemode-add" onClick={() => void addGame()}>
            {t('gameBoostAddGame')}
          </button>
          <button type="button" className="btn secondary gamemode-scan" onClick={() => void scanStores()}>
            {t('gameBoostScanStores')}
          </button>
        </div>
        <div className="gamemode-count">
          {fill(t('gameBoostCatalogCount'), {
            catalog: String(status?.catalogCount ?? 0),
            custom: String(status?.customCount ?? 0),
          })}
        </div>
        {info && (
          <div className="gamemode-info" role="status">
            {info}
          </div>
        )}
        {games.length > 0 && (
          <ul className="gamemode-games">
            {games.map((game) => (
              <li key={`${game.name}|${game.process[0] ?? ''}`}>
                <span>
                  {game.name} ({game.process[0] ?? ''})
                </span>
                <button type="button" className="btn secondary btn-sm" onClick={() => void removeGame(game)}>
                  {t('gameBoostRemove')}
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
