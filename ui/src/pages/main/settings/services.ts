// What the settings view keeps while the page lives, open or closed: the
// chosen section, the last loads and the sync message; and the page's one
// update controller with the application version and the About addresses,
// started once with the page.
import { useEffect, useState } from 'preact/hooks';
import { invoke, listen } from '../../../bridge';
import type { AboutAddresses } from '../../../kit/AboutPanel';
import { createShellUpdater } from '../../../kit/shell-updater';
import {
  createUpdateController,
  type UpdateController,
  type UpdateSnapshot,
} from '../../../kit/update-controller';
import type { Section } from './rules';

export interface Stats {
  total: number;
  day: number;
  week: number;
  top_apps: [string, number][];
  db_bytes: number;
  images_bytes: number;
}

export interface SyncConfigView {
  enabled: boolean;
  serverUrl: string;
  username: string;
  remoteDir: string;
}

export interface SyncStatusPayload {
  phase: { phase: string; pending?: number };
  last?: { finishedAt: string } | null;
  config: SyncConfigView;
  hasPassword: boolean;
}

export interface Remembered {
  section: Section;
  stats: Stats | null;
  autostart: boolean;
  dataDir: string;
  sync: SyncStatusPayload | null;
  syncRecords: unknown[];
  syncMessage: string | null;
}

export const remembered: Remembered = {
  section: 'general',
  stats: null,
  autostart: false,
  dataDir: '',
  sync: null,
  syncRecords: [],
  syncMessage: null,
};

export const UPDATE_SCHEDULE = { initialDelayMs: 10_000, intervalMs: 4 * 60 * 60 * 1000 };

interface Services {
  updates: UpdateController;
  version: string | null;
  addresses: AboutAddresses;
  listeners: Set<() => void>;
}

let services: Services | null = null;

function changed(): void {
  for (const listener of [...(services?.listeners ?? [])]) listener();
}

function current(): Services {
  services ??= {
    updates: createUpdateController(createShellUpdater(invoke, listen), {
      checkSchedule: UPDATE_SCHEDULE,
    }),
    version: null,
    addresses: { terms: '', privacy: '', supportEmail: '' },
    listeners: new Set(),
  };
  return services;
}

// Started once with the page: the update schedule and the reads of the
// version and the About addresses. The answer stops them.
export function startSettingsServices(): () => void {
  const started = current();
  started.updates.startSchedule();
  invoke<string>('shell:app_version')
    .then((v) => {
      started.version = v;
      changed();
    })
    .catch(() => undefined);
  invoke<Partial<AboutAddresses>>('shell:about_links')
    .then((a) => {
      started.addresses = {
        terms: a?.terms ?? '',
        privacy: a?.privacy ?? '',
        supportEmail: a?.supportEmail ?? '',
      };
      changed();
    })
    .catch(() => undefined);
  return () => {
    started.updates.dispose();
    if (services === started) services = null;
  };
}

export function updateController(): UpdateController {
  return current().updates;
}

// The version and the About addresses, redrawn when they arrive.
export function useAppInfo(): { version: string | null; addresses: AboutAddresses } {
  const s = current();
  const [, redraw] = useState(0);
  useEffect(() => {
    const listener = () => redraw((n) => n + 1);
    s.listeners.add(listener);
    return () => {
      s.listeners.delete(listener);
    };
  }, [s]);
  return { version: s.version, addresses: s.addresses };
}

export function useUpdateSnapshot(): UpdateSnapshot {
  const controller = updateController();
  const [snapshot, setSnapshot] = useState(controller.getSnapshot());
  useEffect(() => controller.subscribe(setSnapshot), [controller]);
  return snapshot;
}
