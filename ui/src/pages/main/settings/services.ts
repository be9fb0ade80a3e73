// What the settings view keeps while the page lives, open or closed: the
// chosen section, the last loads and the sync message; and the page's one
// update controller with the application version and the About addresses.
import { useEffect, useState } from 'preact/hooks';
import type { Invoke, listen as Listen } from '../../../bridge';
import type { AboutAddresses } from '../../../kit/about_panel';
import { createShellUpdater } from '../../../kit/shell_updater';
import {
  createUpdateController,
  type UpdateController,
  type UpdateSnapshot,
} from '../../../kit/update_controller';
import type { Stats, SyncConfigView, SyncStatusPayload, SyncUploadRecord } from '../../../records';
import type { Section } from './rules';

export interface Remembered {
  section: Section;
  stats: Stats | null;
  autostart: boolean;
  dataDir: string;
  sync: SyncStatusPayload | null;
  syncRecords: SyncUploadRecord[];
  // Drawn in the page's language of the moment, so it follows a language change.
  syncMessage: (() => string) | null;
  // Reads of the sync status begun so far: a poll that ends after a newer
  // read began is dropped.
  syncLoads: number;
  // Fields of the sync form that the core refused to save, as typed.
  syncDraft: Partial<SyncConfigView>;
}

export const UPDATE_SCHEDULE = { initialDelayMs: 10_000, intervalMs: 4 * 60 * 60 * 1000 };

// What the main page makes once and hands to the settings view and the
// update layer.
export interface SettingsServices {
  invoke: Invoke;
  updates: UpdateController;
  // What the view shows again at its next opening.
  remembered: Remembered;
  // The application version, the About addresses and whether the build
  // checks for updates (null until read), once read.
  info: { version: string | null; addresses: AboutAddresses; updates: boolean | null };
  // Starts the update schedule and reads the version and addresses; the answer stops them.
  start(): () => void;
  subscribe(listener: () => void): () => void;
}

export function createSettingsServices(invoke: Invoke, listen: typeof Listen): SettingsServices {
  const listeners = new Set<() => void>();
  const changed = () => {
    for (const listener of [...listeners]) listener();
  };
  const services: SettingsServices = {
    invoke,
    updates: createUpdateController(createShellUpdater(invoke, listen), {
      checkSchedule: UPDATE_SCHEDULE,
    }),
    remembered: {
      section: 'general',
      stats: null,
      autostart: false,
      dataDir: '',
      sync: null,
      syncRecords: [],
      syncMessage: null,
      syncLoads: 0,
      syncDraft: {},
    },
    info: {
      version: null,
      addresses: { terms: '', privacy: '', supportEmail: '' },
      updates: null,
    },
    start() {
      services.updates.startSchedule();
      invoke('shell:app_version')
        .then((version) => {
          services.info = { ...services.info, version };
          changed();
        })
        .catch(() => undefined);
      invoke('shell:updates_configured')
        .then((updates) => {
          services.info = { ...services.info, updates: updates === true };
          changed();
        })
        .catch(() => undefined);
      invoke('shell:about_links')
        .then((a) => {
          services.info = {
            ...services.info,
            addresses: {
              terms: a?.terms ?? '',
              privacy: a?.privacy ?? '',
              supportEmail: a?.supportEmail ?? '',
            },
          };
          changed();
        })
        .catch(() => undefined);
      return () => services.updates.dispose();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
  return services;
}

// The version and the About addresses, redrawn when they arrive.
export function useAppInfo(services: SettingsServices): SettingsServices['info'] {
  const [info, setInfo] = useState(services.info);
  useEffect(() => services.subscribe(() => setInfo(services.info)), [services]);
  return info;
}

export function useUpdateSnapshot(controller: UpdateController): UpdateSnapshot {
  const [snapshot, setSnapshot] = useState(controller.getSnapshot());
  useEffect(() => controller.subscribe(setSnapshot), [controller]);
  return snapshot;
}
