// Fixed tables of junk scanning and cleaning: which options are dangerous, which make up the
// "Apps & AI temp files" scope, the warnings shown before a clean and the Clean tab's categories.

/** Options whose found items always start unchecked: they delete user data, not junk. */
export const destructiveOptionKeys: ReadonlySet<string> = new Set([
  'app_temp_files.wechat_images',
  'app_temp_files.wechat_videos',
  'app_temp_files.wechat_files',
  'app_temp_files.wechat_msgattach',
  'app_temp_files.wechat_chat',
  'app_temp_files.discord_data',
  'app_temp_files.slack_data',
  'app_temp_files.teams_data',
  'app_temp_files.notion_data',
  'app_temp_files.steam_data',
  'app_temp_files.spotify_data',
  'app_temp_files.zoom_data',
  'app_temp_files.telegram_data',
  'app_temp_files.skype_data',
  'app_temp_files.whatsapp_data',
  'app_temp_files.signal_data',
  'app_temp_files.thunderbird_data',
  'app_temp_files.viber_data',
  'app_temp_files.line_data',
  'app_temp_files.postman_data',
  'app_temp_files.openai_data',
  'app_temp_files.google_data',
  'app_temp_files.tencent_data',
  'user_data_files.user_documents',
  'user_data_files.user_videos',
  'user_data_files.user_desktop',
  'user_data_files.user_downloads',
  'user_data_files.user_pictures',
  'user_data_files.user_music',
]);

/** User-folder options and the folder each stands for; these offer the move to another drive. */
export const userFolderNames: Readonly<Record<string, string>> = {
  'user_data_files.user_documents': 'Documents',
  'user_data_files.user_videos': 'Videos',
  'user_data_files.user_desktop': 'Desktop',
  'user_data_files.user_downloads': 'Downloads',
  'user_data_files.user_pictures': 'Pictures',
  'user_data_files.user_music': 'Music',
};

/** The options the "Apps & AI temp files" scope scans, in this order. */
export const aiTempScopeKeys: readonly string[] = [
  'ai_temp_files.workbuddy', 'ai_temp_files.claude', 'ai_temp_files.copilot', 'ai_temp_files.codex',
  'ai_temp_files.codex_history', 'ai_temp_files.openai', 'ai_temp_files.gemini', 'ai_temp_files.cursor',
  'ai_temp_files.lmstudio', 'ai_temp_files.comfyui', 'ai_temp_files.ollama', 'ai_temp_files.windsurf',
  'ai_temp_files.zed', 'ai_temp_files.chatgpt', 'ai_temp_files.qoder', 'ai_temp_files.qoder_cn',
  'ai_temp_files.hf', 'ai_temp_files.gradio',
  'app_temp_files.npm', 'app_temp_files.yarn', 'app_temp_files.pip', 'app_temp_files.gradle',
  'app_temp_files.docker', 'app_temp_files.zoom', 'app_temp_files.steam', 'app_temp_files.discord',
  'app_temp_files.spotify', 'app_temp_files.slack', 'app_temp_files.teams', 'app_temp_files.notion',
  'app_temp_files.zoom_data', 'app_temp_files.steam_data', 'app_temp_files.discord_data',
  'app_temp_files.spotify_data', 'app_temp_files.slack_data', 'app_temp_files.teams_data',
  'app_temp_files.notion_data', 'app_temp_files.wechat', 'app_temp_files.wechat_images',
  'app_temp_files.wechat_videos', 'app_temp_files.wechat_files', 'app_temp_files.wechat_msgattach',
  'app_temp_files.wechat_chat', 'app_temp_files.dropbox', 'app_temp_files.onedrive',
  'app_temp_files.googledrive', 'app_temp_files.adobe', 'app_temp_files.itunes',
  'app_temp_files.githubdesktop', 'app_temp_files.postman', 'app_temp_files.telegram_data',
  'app_temp_files.skype_data', 'app_temp_files.whatsapp_data', 'app_temp_files.signal_data',
  'app_temp_files.thunderbird_data', 'app_temp_files.viber_data', 'app_temp_files.line_data',
  'app_temp_files.postman_data', 'app_temp_files.openai_data', 'app_temp_files.google_data',
  'app_temp_files.tencent_data',
  'vscode.cache', 'google_chrome.cache', 'microsoft_edge.cache', 'firefox.cache', 'brave.cache',
  'opera.cache', 'vivaldi.cache', 'chromium.cache',
  'system.recycle_bin', 'system.tmp', 'system.prefetch', 'system.updates', 'system.user_caches', 'system.logs',
  'windows_caches.delivery_optimization', 'windows_caches.explorer_caches', 'windows_caches.gpu',
  'windows_caches.store_apps', 'windows_defender.temp', 'windows_defender.logs', 'windows_defender.quarantine',
  'windows_explorer.thumbnails',
  'user_data_files.user_documents', 'user_data_files.user_videos', 'user_data_files.user_desktop',
  'user_data_files.user_downloads', 'user_data_files.user_pictures', 'user_data_files.user_music',
];

/** What a clean of these options does beyond freeing space, in both languages. */
export const cleanWarnings: Readonly<Record<string, { en: string; zh: string }>> = {
  'windows_explorer.thumbnails': {
    en: 'Thumbnails — will restart Windows Explorer (closes open folder windows)',
    zh: '缩略图 — 将重启 Windows 资源管理器（已打开的文件夹窗口会关闭）',
  },
  'windows_explorer.shellbags': {
    en: 'Shellbags — may reset desktop icon positions',
    zh: 'Shellbags — 可能重置桌面图标位置',
  },
  'windows_explorer.recent_documents': {
    en: 'Recent documents — resets Quick Access pinned folders',
    zh: '最近文档 — 将重置快速访问中的固定文件夹',
  },
  'app_temp_files.wechat_images': {
    en: 'WeChat images — permanently deletes all received images (cannot be recovered)',
    zh: '微信图片 — 将永久删除所有已接收图片（无法恢复）',
  },
  'app_temp_files.wechat_videos': {
    en: 'WeChat videos — permanently deletes all received videos (cannot be recovered)',
    zh: '微信视频 — 将永久删除所有已接收视频（无法恢复）',
  },
  'app_temp_files.wechat_files': {
    en: 'WeChat files — permanently deletes all received files/documents (cannot be recovered)',
    zh: '微信文件 — 将永久删除所有已接收文件/文档（无法恢复）',
  },
  'app_temp_files.wechat_msgattach': {
    en: 'WeChat attachments — permanently deletes all message attachments (cannot be recovered)',
    zh: '微信附件 — 将永久删除所有消息附件（无法恢复）',
  },
  'app_temp_files.wechat_chat': {
    en: 'WeChat chat history — permanently deletes all chat databases (history lost, cannot be recovered)',
    zh: '微信聊天记录 — 将永久删除所有聊天数据库（记录丢失，无法恢复）',
  },
  'app_temp_files.discord_data': {
    en: 'Discord user data — deletes local session and cached messages/media (logs you out, cannot be recovered)',
    zh: 'Discord 用户数据 — 将删除本地会话与缓存的消息/媒体（会退出登录，无法恢复）',
  },
  'app_temp_files.slack_data': {
    en: 'Slack user data — deletes cached messages, files and local session (logs you out, cannot be recovered)',
    zh: 'Slack 用户数据 — 将删除缓存的消息、文件与本地会话（会退出登录，无法恢复）',
  },
  'app_temp_files.teams_data': {
    en: 'Teams user data — deletes cached chats, files and local session (logs you out, cannot be recovered)',
    zh: 'Teams 用户数据 — 将删除缓存的聊天、文件与本地会话（会退出登录，无法恢复）',
  },
  'app_temp_files.notion_data': {
    en: 'Notion user data — deletes local note cache and session (logs you out; notes resync from cloud)',
    zh: 'Notion 用户数据 — 将删除本地笔记缓存与会话（会退出登录；笔记会从云端重新同步）',
  },
  'app_temp_files.steam_data': {
    en: 'Steam user data — deletes userdata (screenshots, some game configs and cloud-synced data); games kept',
    zh: 'Steam 用户数据 — 将删除 userdata（截图、部分游戏配置与云同步数据）；游戏本体保留',
  },
  'app_temp_files.spotify_data': {
    en: 'Spotify user data — deletes local account cache (logs you out, cannot be recovered)',
    zh: 'Spotify 用户数据 — 将删除本地账号缓存（会退出登录，无法恢复）',
  },
  'app_temp_files.zoom_data': {
    en: 'Zoom data — deletes local recordings and settings/database (recordings cannot be recovered)',
    zh: 'Zoom 数据 — 将删除本地录像与设置/数据库（录像无法恢复）',
  },
  'app_temp_files.telegram_data': {
    en: 'Telegram data — deletes local session and cached messages/media (logs you out, cannot be recovered)',
    zh: 'Telegram 数据 — 将删除本地会话与缓存的消息/媒体（会退出登录，无法恢复）',
  },
  'app_temp_files.skype_data': {
    en: 'Skype data — deletes local message history and media databases (logs you out, cannot be recovered)',
    zh: 'Skype 数据 — 将删除本地聊天记录与媒体数据库（会退出登录，无法恢复）',
  },
  'app_temp_files.whatsapp_data': {
    en: 'WhatsApp data — deletes local message cache, media index and session (logs you out, cannot be recovered)',
    zh: 'WhatsApp 数据 — 将删除本地消息缓存、媒体索引与会话（会退出登录，无法恢复）',
  },
  'app_temp_files.signal_data': {
    en: 'Signal data — deletes local message cache and session (logs you out, cannot be recovered)',
    zh: 'Signal 数据 — 将删除本地消息缓存与会话（会退出登录，无法恢复）',
  },
  'app_temp_files.thunderbird_data': {
    en: 'Thunderbird mail — deletes ALL local email profiles on this PC (every stored message lost, cannot be recovered)',
    zh: 'Thunderbird 邮件 — 将删除本机所有本地邮件配置（每封已存储邮件都将丢失，无法恢复）',
  },
  'app_temp_files.viber_data': {
    en: 'Viber data — deletes local message history and media (logs you out, cannot be recovered)',
    zh: 'Viber 数据 — 将删除本地聊天记录与媒体（会退出登录，无法恢复）',
  },
  'app_temp_files.line_data': {
    en: 'LINE data — deletes local message cache and data (logs you out, cannot be recovered)',
    zh: 'LINE 数据 — 将删除本地消息缓存与数据（会退出登录，无法恢复）',
  },
  'app_temp_files.postman_data': {
    en: 'Postman data — deletes local collections, environments and session (lost if not synced to cloud)',
    zh: 'Postman 数据 — 将删除本地集合、环境变量与会话（若未同步到云端则丢失）',
  },
  'app_temp_files.openai_data': {
    en: 'OpenAI / Codex data — deletes the desktop app local data (sessions, cached history, logs); logs you out, cannot be recovered',
    zh: 'OpenAI / Codex 数据 — 将删除桌面应用本地数据（会话、缓存历史、日志）；会退出登录，无法恢复',
  },
  'app_temp_files.google_data': {
    en: 'Google Chrome profile — deletes Chrome profile data (logs you out; bookmarks/passwords lost if not synced to Google)',
    zh: 'Google Chrome 配置文件 — 将删除 Chrome 配置文件数据（会退出登录；若未同步到 Google 账户则书签/密码丢失）',
  },
  'app_temp_files.tencent_data': {
    en: 'Tencent (WeChat/QQ) data — deletes Tencent app local data (caches, logs, session); logs you out, cannot be recovered',
    zh: '腾讯（微信/QQ）数据 — 将删除腾讯应用本地数据（缓存、日志、会话）；会退出登录，无法恢复',
  },
  'user_data_files.user_documents': {
    en: 'Documents — PERMANENTLY deletes everything in your Documents folder (cannot be recovered). Prefer Migrate.',
    zh: '文档 — 将永久删除文档文件夹内的所有内容（无法恢复）。建议改用「迁移」。',
  },
  'user_data_files.user_videos': {
    en: 'Videos — PERMANENTLY deletes everything in your Videos folder (cannot be recovered). Prefer Migrate.',
    zh: '视频 — 将永久删除视频文件夹内的所有内容（无法恢复）。建议改用「迁移」。',
  },
  'user_data_files.user_desktop': {
    en: 'Desktop — PERMANENTLY deletes everything on your Desktop (cannot be recovered). Prefer Migrate.',
    zh: '桌面 — 将永久删除桌面上的所有内容（无法恢复）。建议改用「迁移」。',
  },
  'user_data_files.user_downloads': {
    en: 'Downloads — PERMANENTLY deletes everything in your Downloads folder (cannot be recovered). Prefer Migrate.',
    zh: '下载 — 将永久删除下载文件夹内的所有内容（无法恢复）。建议改用「迁移」。',
  },
  'user_data_files.user_pictures': {
    en: 'Pictures — PERMANENTLY deletes everything in your Pictures folder (cannot be recovered). Prefer Migrate.',
    zh: '图片 — 将永久删除图片文件夹内的所有内容（无法恢复）。建议改用「迁移」。',
  },
  'user_data_files.user_music': {
    en: 'Music — PERMANENTLY deletes everything in your Music folder (cannot be recovered). Prefer Migrate.',
    zh: '音乐 — 将永久删除音乐文件夹内的所有内容（无法恢复）。建议改用「迁移」。',
  },
};

export interface CleanerCategory {
  id: string;
  /** A text key, or the English name itself where the table holds no key for it. */
  name: string;
  icon: string;
  description: string;
  cleanerIds: readonly string[];
}

/** How the Clean tab groups the engine's catalog, in this order. */
export const cleanerCategories: readonly CleanerCategory[] = [
  {
    id: 'windows',
    name: 'Windows',
    icon: '💻',
    description: 'System files and Windows data',
    cleanerIds: [
      'windows_explorer', 'windows_defender', 'windows_media_player', 'system', 'windows_caches', 'journald',
      'thumbnails', 'gnome', 'kde', 'nautilus', 'x11', 'snap',
    ],
  },
  {
    id: 'internet',
    name: 'Internet',
    icon: '🌐',
    description: 'Browsers and online apps',
    cleanerIds: [
      'firefox', 'google_chrome', 'chromium', 'microsoft_edge', 'internet_explorer', 'opera', 'brave', 'vivaldi',
      'safari', 'librewolf', 'waterfox', 'palemoon', 'seamonkey', 'epiphany', 'konqueror', 'thunderbird',
      'evolution', 'geary', 'liferea', 'flash',
    ],
  },
  {
    id: 'applications',
    name: 'Applications',
    icon: '📦',
    description: 'Desktop applications',
    cleanerIds: [
      'vlc', 'libreoffice', 'openoffice', 'gimp', 'vscode', 'adobe_reader', 'microsoft_office', 'audacious',
      'exaile', 'rhythmbox', 'filezilla', 'hexchat', 'pidgin', 'skype', 'slack', 'discord', 'zoom', 'teamviewer',
      'winrar', 'winzip', 'realplayer', 'silverlight', 'wine', 'winamp', 'paint', 'wordpad', 'tortoisesvn', 'mc',
      'recoll', 'sqlite3', 'zen',
    ],
  },
  {
    id: 'advanced',
    name: 'Advanced',
    icon: '⚙',
    description: 'Logs, caches, maintenance',
    cleanerIds: [
      'bash', 'vim', 'java', 'apt', 'dnf', 'yum', 'pacman', 'deepscan', 'localizations', 'elinks', 'links2', 'gftp',
      'amule', 'transmission', 'vuze', 'amsn', 'yahoo_messenger', 'emesene', 'gpodder', 'miro', 'beagle', 'd4x',
      'google_earth', 'google_toolbar', 'hippo_opensim_viewer', 'secondlife_viewer', 'screenlets', 'gl-117',
      'nexuiz', 'tremulous', 'warzone2100', 'octave', 'profanity', 'xine', 'claude',
    ],
  },
  { id: 'ai_temp', name: 'catAiTemp', icon: '🤖', description: 'catAiTempDesc', cleanerIds: ['ai_temp_files'] },
  { id: 'app_temp', name: 'catAppTemp', icon: '📂', description: 'catAppTempDesc', cleanerIds: ['app_temp_files'] },
  { id: 'user_data', name: 'catUserData', icon: '🗂', description: 'catUserDataDesc', cleanerIds: ['user_data_files'] },
];

/** Lower-case words that mark a failure text as the cleaning engine's own. */
export const engineErrorWords: readonly string[] = [
  'mypyc', '.pyd', 'extract', 'decompress', 'sidecar', 'engine', 'python', 'stdout', 'json', 'errno', 'traceback',
  'failed to parse', 'failed to read', 'failed to wait', 'failed to start', 'failed to run', 'cleaning engine',
  'appdata', 'winerror', 'keyerror',
];
