// The update dialog over the whole page, drawn whenever the page's update
// controller has an update in play, open settings view or not.
import { UpdateDialog } from '../../../kit/update_dialog';
import type { SettingsServices } from './services';
import { useUpdateSnapshot } from './services';

export function UpdateLayer({ services, lang }: { services: SettingsServices; lang: string }) {
  const controller = services.updates;
  const snapshot = useUpdateSnapshot(controller);
  return (
    <UpdateDialog
      snapshot={snapshot}
      lang={lang}
      onAccept={controller.accept}
      onLater={controller.later}
      onRetry={controller.retry}
      onInstall={() => void controller.installAndRelaunch().catch(() => undefined)}
    />
  );
}
