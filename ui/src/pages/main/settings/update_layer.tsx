// The update dialog over the whole page, drawn whenever the page's update
// controller has an update in play, open settings view or not.
import { UpdateDialog } from '../../../kit/UpdateDialog';
import { updateController, useUpdateSnapshot } from './services';

export function UpdateLayer({ lang }: { lang: string }) {
  const snapshot = useUpdateSnapshot();
  const controller = updateController();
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
