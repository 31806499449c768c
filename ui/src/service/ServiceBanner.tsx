import { useLanguage } from '../i18n/LanguageProvider';
import { serviceBannerKey, usePrivilegedService } from './PrivilegedServiceProvider';

/** The notice a view that needs administrator rights shows while they are not available. */
export function ServiceBanner() {
  const { t } = useLanguage();
  const key = serviceBannerKey(usePrivilegedService());
  if (!key) return null;
  return (
    <div className="disk-admin-banner" role="status">
      {t(key)}
    </div>
  );
}
