// About: name, version and the manual update check, the maker's links, the
// log folder.
import { useState } from 'preact/hooks';
import { AboutPanel } from '../../../kit/about_panel';
import type { SectionContext } from './context';
import { useAppInfo } from './services';

const REPORT_SUBJECT = 'Tavrin Problem Report';

export function AboutSection({ ctx }: { ctx: SectionContext }) {
  const { t } = ctx;
  const { version, addresses, updates } = useAppInfo(ctx.services);
  // The schedule's promise only where the build has a server to ask.
  const hint =
    updates === null ? undefined : t(updates ? 'set.aboutHint' : 'set.aboutHintNoUpdates');
  const [checking, setChecking] = useState(false);

  const check = async () => {
    if (checking) return;
    setChecking(true);
    try {
      const result = await ctx.services.updates.checkNow();
      if (result === 'up-to-date') ctx.toast(t('upd.latest'));
      else if (result === 'not-configured') ctx.toast(t('upd.not_configured'), true);
      else if (result === 'error') ctx.toast(t('upd.check_failed'), true);
    } finally {
      setChecking(false);
    }
  };

  const openLogs = async () => {
    try {
      if ((await ctx.invoke('open_log_dir')) === false) ctx.toast(t('toast.openLogsFail'), true);
    } catch {
      // Only the answer false is news to the user.
    }
  };

  return (
    <div class="tv-set-section">
      <AboutPanel
        texts={{
          appLabel: t('set.appName'),
          versionLabel: t('set.version'),
          check: t('upd.check'),
          checking: t('upd.checking'),
          terms: t('about.terms'),
          privacy: t('about.privacy'),
          contact: t('about.contact'),
          report: t('about.report'),
          openLogs: t('about.openLogs'),
          openLogsButton: t('about.openLogs'),
          hint,
        }}
        lang={ctx.texts.getLang()}
        appName="Tavrin"
        version={version}
        checking={checking}
        addresses={addresses}
        reportSubject={REPORT_SUBJECT}
        onCheck={() => void check()}
        onOpen={(address) =>
          void ctx
            .invoke('shell:open_url', { url: address })
            .catch((failure) => ctx.toast(ctx.failText(failure)))
        }
        onOpenLogs={() => void openLogs()}
      />
    </div>
  );
}
