import { afterEach, describe, expect, it, vi } from "vitest";
import {
  createUpdateController,
  type UpdateOffer,
  type UpdaterAdapter,
} from "../../ui/src/kit/update_controller";
import { createShellUpdater } from "../../ui/src/kit/shell_updater";

// A promise with its settle functions, to hold an adapter call open.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// An adapter whose calls wait until the test settles them.
function heldAdapter() {
  const checks: ReturnType<typeof deferred<UpdateOffer | null>>[] = [];
  const downloads: {
    call: ReturnType<typeof deferred<void>>;
    progress: (p: number) => void;
  }[] = [];
  const adapter: UpdaterAdapter = {
    check: vi.fn(() => {
      const d = deferred<UpdateOffer | null>();
      checks.push(d);
      return d.promise;
    }),
    downloadAndInstall: vi.fn((progress: (p: number) => void) => {
      const call = deferred<void>();
      downloads.push({ call, progress });
      return call.promise;
    }),
    relaunch: vi.fn(async () => undefined),
  };
  return { adapter, checks, downloads };
}

const OFFER = { version: "2.0.0", notes: "New things" };
const flush = () => new Promise((r) => setTimeout(r, 0));

async function offered() {
  const held = heldAdapter();
  const controller = createUpdateController(held.adapter);
  const result = controller.checkNow();
  held.checks[0].resolve(OFFER);
  expect(await result).toBe("available");
  return { ...held, controller };
}

async function downloading() {
  const o = await offered();
  o.controller.accept();
  return o;
}

afterEach(() => {
  vi.useRealTimers();
});

describe("checkNow", () => {
  it("shares one running check between callers", async () => {
    const { adapter, checks } = heldAdapter();
    const controller = createUpdateController(adapter);
    const first = controller.checkNow();
    const second = controller.checkNow();
    checks[0].resolve(null);
    expect(await Promise.all([first, second])).toEqual([
      "up-to-date",
      "up-to-date",
    ]);
    expect(adapter.check).toHaveBeenCalledTimes(1);
    // Once it ended, the next call asks again.
    const third = controller.checkNow();
    checks[1].resolve(OFFER);
    expect(await third).toBe("available");
    expect(adapter.check).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["an offer", OFFER, "available", "offered"],
    ["no update", null, "up-to-date", "idle"],
    ["a failure", new Error("offline"), "error", "idle"],
  ] as const)("answers %s", async (_name, outcome, answer, phase) => {
    const { adapter, checks } = heldAdapter();
    const controller = createUpdateController(adapter);
    const result = controller.checkNow();
    if (outcome instanceof Error) checks[0].reject(outcome);
    else checks[0].resolve(outcome);
    expect(await result).toBe(answer);
    expect(controller.getSnapshot()).toMatchObject({ phase, percent: 0 });
    if (phase === "offered")
      expect(controller.getSnapshot()).toMatchObject({
        version: "2.0.0",
        notes: "New things",
      });
  });

  it("answers available without asking the updater while not idle", async () => {
    const { adapter, controller } = await downloading();
    expect(await controller.checkNow()).toBe("available");
    expect(adapter.check).toHaveBeenCalledTimes(1);
  });
});

describe("download", () => {
  it("reports progress rounded down and capped below 100 until it completes", async () => {
    const { controller, downloads } = await downloading();
    const seen: number[] = [];
    controller.subscribe((s) => seen.push(s.percent));
    expect(controller.getSnapshot()).toMatchObject({
      phase: "downloading",
      percent: 0,
    });
    for (const p of [12.5, 99.7, 150, -3, Number.NaN, Infinity])
      downloads[0].progress(p);
    expect(seen).toEqual([12, 99, 99, 0, 0, 0]);
    downloads[0].call.resolve();
    await flush();
    expect(controller.getSnapshot()).toMatchObject({
      phase: "ready",
      percent: 100,
    });
    // Reports after the phase left "downloading" change nothing.
    downloads[0].progress(40);
    expect(controller.getSnapshot().percent).toBe(100);
  });

  it("fails into error, retries into a new download, and Later there drops the offer", async () => {
    const { adapter, controller, downloads } = await downloading();
    downloads[0].call.reject(new Error("reset"));
    await flush();
    expect(controller.getSnapshot().phase).toBe("error");
    controller.retry();
    expect(controller.getSnapshot()).toMatchObject({
      phase: "downloading",
      percent: 0,
    });
    expect(adapter.downloadAndInstall).toHaveBeenCalledTimes(2);
    downloads[1].call.reject(new Error("again"));
    await flush();
    controller.later();
    expect(controller.getSnapshot()).toMatchObject({
      phase: "idle",
      version: null,
      notes: "",
    });
  });

  it("ignores operations outside their phases", async () => {
    const { adapter, checks } = heldAdapter();
    const controller = createUpdateController(adapter);
    controller.accept();
    controller.retry();
    controller.dismiss();
    await controller.installAndRelaunch();
    expect(adapter.downloadAndInstall).toHaveBeenCalledTimes(0);
    expect(adapter.relaunch).toHaveBeenCalledTimes(0);
    expect(controller.getSnapshot().phase).toBe("idle");

    const result = controller.checkNow();
    checks[0].resolve(OFFER);
    await result;
    await controller.installAndRelaunch();
    controller.retry();
    expect(adapter.relaunch).toHaveBeenCalledTimes(0);
    expect(adapter.downloadAndInstall).toHaveBeenCalledTimes(0);
  });

  it("accept in ready does nothing; install relaunches only there", async () => {
    const { adapter, controller, downloads } = await downloading();
    controller.accept();
    controller.dismiss();
    expect(adapter.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(controller.getSnapshot().phase).toBe("downloading");
    downloads[0].call.resolve();
    await flush();
    controller.accept();
    expect(adapter.downloadAndInstall).toHaveBeenCalledTimes(1);
    await controller.installAndRelaunch();
    expect(adapter.relaunch).toHaveBeenCalledTimes(1);
  });

  it("joins a running download of the same adapter unless deduping is off", async () => {
    for (const [dedupeDownloads, calls] of [
      [undefined, 1],
      [false, 2],
    ] as const) {
      const held = heldAdapter();
      const controllers = [0, 1].map(() =>
        createUpdateController(held.adapter, { dedupeDownloads }),
      );
      for (const c of controllers) {
        const r = c.checkNow();
        held.checks.at(-1)!.resolve(OFFER);
        await r;
        c.accept();
      }
      expect(held.adapter.downloadAndInstall).toHaveBeenCalledTimes(calls);
      held.downloads[0].progress(50);
      for (const d of held.downloads) d.call.resolve();
      await flush();
      expect(controllers.map((c) => c.getSnapshot().phase)).toEqual([
        "ready",
        "ready",
      ]);
      if (calls === 1) expect(controllers[1].getSnapshot().percent).toBe(100);
    }
  });
});

describe("Later while downloading or ready", () => {
  it("closes the dialog and keeps the phase; the next check opens it again", async () => {
    const { adapter, controller, downloads } = await downloading();
    controller.later();
    expect(controller.getSnapshot()).toMatchObject({
      phase: "downloading",
      deferred: true,
    });
    downloads[0].progress(30);
    expect(controller.getSnapshot()).toMatchObject({
      percent: 30,
      deferred: true,
    });
    expect(await controller.checkNow()).toBe("available");
    expect(controller.getSnapshot().deferred).toBe(false);

    controller.later();
    downloads[0].call.resolve();
    await flush();
    // Becoming ready is news: the dialog shows again.
    expect(controller.getSnapshot()).toMatchObject({
      phase: "ready",
      deferred: false,
    });
    controller.later();
    expect(controller.getSnapshot()).toMatchObject({
      phase: "ready",
      deferred: true,
    });
    expect(adapter.relaunch).toHaveBeenCalledTimes(0);
  });
});

describe("schedule", () => {
  it("checks after the first delay and then every interval, until disposed", async () => {
    vi.useFakeTimers();
    const adapter: UpdaterAdapter = {
      check: vi.fn(async () => null),
      downloadAndInstall: vi.fn(async () => undefined),
      relaunch: vi.fn(async () => undefined),
    };
    const controller = createUpdateController(adapter, {
      checkSchedule: { initialDelayMs: 10_000, intervalMs: 14_400_000 },
    });
    controller.startSchedule();
    controller.startSchedule();
    const at = async (ms: number) => {
      await vi.advanceTimersByTimeAsync(ms);
      return (adapter.check as ReturnType<typeof vi.fn>).mock.calls.length;
    };
    expect(await at(9_999)).toBe(0);
    expect(await at(1)).toBe(1);
    expect(await at(14_400_000 - 1)).toBe(1);
    expect(await at(1)).toBe(2);
    expect(await at(14_400_000)).toBe(3);
    controller.dispose();
    expect(await at(30_000_000)).toBe(3);
  });

  it("does nothing without a schedule, and scheduled failures stay quiet", async () => {
    vi.useFakeTimers();
    const check = vi.fn(async () => {
      throw new Error("offline");
    });
    const quiet = createUpdateController({
      check,
      downloadAndInstall: async () => undefined,
      relaunch: async () => undefined,
    });
    quiet.startSchedule();
    await vi.advanceTimersByTimeAsync(100_000_000);
    expect(check).toHaveBeenCalledTimes(0);
    const once = createUpdateController(
      {
        check,
        downloadAndInstall: async () => undefined,
        relaunch: async () => undefined,
      },
      { checkSchedule: { initialDelayMs: 5 } },
    );
    once.startSchedule();
    await vi.advanceTimersByTimeAsync(100_000_000);
    expect(check).toHaveBeenCalledTimes(1);
    expect(once.getSnapshot().phase).toBe("idle");
  });
});

describe("shell updater adapter", () => {
  function shell(answers: Record<string, unknown>) {
    const handlers = new Map<string, (payload: unknown) => void>();
    const invoke = vi.fn(async (cmd: string) => {
      const answer = answers[cmd];
      if (typeof answer === "function") return answer(handlers);
      return answer;
    });
    const listen = vi.fn(
      (event: string, callback: (payload: unknown) => void) => {
        handlers.set(event, callback);
        return () => handlers.delete(event);
      },
    );
    return {
      adapter: createShellUpdater(invoke as never, listen as never),
      invoke,
      handlers,
    };
  }

  it("turns an update into an offer and no update into null", async () => {
    const notes = shell({
      "shell:updater_check": { version: "3.1.0", notes: null, date: "x" },
    });
    expect(await notes.adapter.check()).toEqual({
      version: "3.1.0",
      notes: "",
    });
    expect(
      await shell({ "shell:updater_check": null }).adapter.check(),
    ).toBeNull();
  });

  it.each([
    ["a known total", 1000, [250, 250, 499, 1], [25, 50, 99, 100]],
    ["an unknown total", 0, [300, 700], []],
  ])(
    "reports the received share of %s",
    async (_name, total, chunks, percents) => {
      const s = shell({
        "shell:updater_check": { version: "3.1.0" },
        "shell:updater_download_and_install": (
          handlers: Map<string, (p: unknown) => void>,
        ) => {
          const emit = handlers.get("update-download")!;
          emit({ event: "Started", data: { contentLength: total } });
          for (const n of chunks)
            emit({ event: "Progress", data: { chunkLength: n } });
          emit({ event: "Finished" });
          return null;
        },
      });
      await s.adapter.check();
      const seen: number[] = [];
      await s.adapter.downloadAndInstall((p) => seen.push(p));
      expect(seen).toEqual(percents);
      expect(s.handlers.has("update-download")).toBe(false);
    },
  );

  it("warns and does nothing without a pending offer; relaunch restarts", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const s = shell({ "shell:updater_check": null });
    await s.adapter.check();
    await s.adapter.downloadAndInstall(() => undefined);
    expect(warn).toHaveBeenCalledWith(
      "downloadAndInstall called without a pending update offer",
    );
    expect(s.invoke).toHaveBeenCalledTimes(1);
    await s.adapter.relaunch();
    expect(s.invoke).toHaveBeenLastCalledWith("shell:restart");
    warn.mockRestore();
  });
});
