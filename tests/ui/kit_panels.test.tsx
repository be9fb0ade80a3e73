import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render } from "@testing-library/preact";
import { SyncPanel, type SyncPanelProps } from "../../ui/src/kit/sync_panel";
import { AboutPanel, aboutLinks } from "../../ui/src/kit/about_panel";
import { UpdateDialog } from "../../ui/src/kit/update_dialog";
import { GeneralPanel } from "../../ui/src/kit/general_panel";
import type { UpdateSnapshot } from "../../ui/src/kit/update_controller";

afterEach(cleanup);

// Texts as their keys with the parameters, so the tests see what was asked.
const t = (key: string, params?: Record<string, string | number>) =>
  params ? `${key}${JSON.stringify(params)}` : key;

function syncPanel(overrides: Partial<SyncPanelProps> = {}) {
  const props: SyncPanelProps = {
    config: {
      enabled: true,
      serverUrl: "https://dav.example/",
      username: "ann",
      remoteDir: "Tavrin",
    },
    hasPassword: false,
    status: null,
    running: null,
    message: null,
    records: [],
    t,
    onPersist: vi.fn(),
    onTest: vi.fn(),
    onSyncNow: vi.fn(),
    ...overrides,
  };
  return { props, ...render(<SyncPanel {...props} />) };
}

describe("SyncPanel", () => {
  it.each([
    [
      "server address",
      "#serverUrl",
      " https://other.example/ ",
      { serverUrl: "https://other.example/" },
    ],
    ["server address unchanged", "#serverUrl", "https://dav.example/  ", null],
    ["server address emptied", "#serverUrl", "  ", { serverUrl: "" }],
    ["user name", "#username", "bob", { username: "bob" }],
    ["remote folder", "#remoteDir", " Notes ", { remoteDir: "Notes" }],
    ["remote folder emptied", "#remoteDir", "   ", null],
  ])("leaving the %s field", (_name, selector, typed, change) => {
    const { props, container } = syncPanel();
    const field = container.querySelector(
      `input[id$="${selector.slice(1)}"]`,
    ) as HTMLInputElement;
    fireEvent.input(field, { target: { value: typed } });
    fireEvent.blur(field);
    if (change) expect(props.onPersist).toHaveBeenCalledWith(change);
    else expect(props.onPersist).toHaveBeenCalledTimes(0);
  });

  it("Enter saves the typed password and empties the field; an empty Enter does nothing", () => {
    const { props, container } = syncPanel();
    const field = container.querySelector(
      'input[type="password"]',
    ) as HTMLInputElement;
    fireEvent.keyDown(field, { key: "Enter" });
    expect(props.onPersist).toHaveBeenCalledTimes(0);
    field.value = "s3cret";
    fireEvent.keyDown(field, { key: "a" });
    expect(props.onPersist).toHaveBeenCalledTimes(0);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(props.onPersist).toHaveBeenCalledWith({ password: "s3cret" });
    expect(field.value).toBe("");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(props.onPersist).toHaveBeenCalledTimes(1);
  });

  it.each([
    [null, ""],
    [
      { phase: "syncing", pending: 3, lastFinishedAt: null, lastError: null },
      'sync.phaseSyncing{"n":3} · sync.neverSynced',
    ],
    [
      {
        phase: "disabled",
        pending: 0,
        lastFinishedAt: "2026-12-01 10:00:00",
        lastError: null,
      },
      'sync.phaseDisabled · sync.lastSync{"at":"2026-12-01 10:00:00"}',
    ],
    [
      {
        phase: "syncing",
        pending: 1,
        lastFinishedAt: "2026-12-01 10:00:05",
        lastError: "Server said no",
      },
      'sync.phaseSyncing{"n":1} · sync.lastFailed{"at":"2026-12-01 10:00:05","error":"Server said no"}',
    ],
    [
      {
        phase: "notConfigured",
        pending: 0,
        lastFinishedAt: null,
        lastError: null,
      },
      "sync.phaseNotConfigured · sync.neverSynced",
    ],
    [
      { phase: "idle", pending: 0, lastFinishedAt: null, lastError: null },
      "sync.phaseIdle · sync.neverSynced",
    ],
    [
      { phase: "other", pending: 0, lastFinishedAt: null, lastError: null },
      "sync.phaseIdle · sync.neverSynced",
    ],
  ])("status %j reads %s", (status, line) => {
    const { getByRole } = syncPanel({ status });
    expect(getByRole("status").textContent).toBe(line);
  });

  it("disables both actions while one runs and names the running one", () => {
    const { getAllByRole } = syncPanel({ running: "now" });
    const buttons = getAllByRole("button");
    expect(
      buttons.map((b) => [b.textContent, (b as HTMLButtonElement).disabled]),
    ).toEqual([
      ["sync.testConnection", true],
      ["sync.syncing", true],
    ]);
  });

  it("lists the newest uploads of the history, or says there are none", () => {
    const records = Array.from({ length: 12 }, (_, i) => ({
      remotePath: `Tavrin/2026-12-${String(20 - i)}/clips-2026-12-${String(20 - i)}.json`,
      uploadedAt: `2026-12-${String(20 - i)} 23:00:00`,
    }));
    const { container } = syncPanel({ records });
    const rows = [...container.querySelectorAll(".kit-sync-history-list li")];
    expect(rows).toHaveLength(10);
    expect(rows[0].textContent).toBe(
      "2026-12-20 23:00:00Tavrin/2026-12-20/clips-2026-12-20.json",
    );
    expect(
      container.querySelector(".kit-sync-history-count")?.textContent,
    ).toBe("12");
    cleanup();
    const empty = syncPanel({ records: [] }).container;
    expect(empty.querySelector(".kit-sync-history-count")?.textContent).toBe(
      "sync.historyEmpty",
    );
    expect(empty.querySelector(".kit-sync-history-list")).toBeNull();
  });
});

describe("AboutPanel", () => {
  const texts = {
    appLabel: "set.appName",
    versionLabel: "set.version",
    check: "upd.check",
    checking: "upd.checking",
    terms: "about.terms",
    privacy: "about.privacy",
    contact: "about.contact",
    report: "about.report",
  };

  it("builds the mail links with the subject percent-encoded", () => {
    expect(
      aboutLinks(
        {
          terms: "https://t.example",
          privacy: "https://p.example",
          supportEmail: "help@x.org",
        },
        "Tavrin Problem Report",
      ),
    ).toEqual([
      "https://t.example",
      "https://p.example",
      "mailto:help@x.org",
      "mailto:help@x.org?subject=Tavrin%20Problem%20Report",
    ]);
  });

  it("opens configured links and marks the others as not available", () => {
    const onOpen = vi.fn();
    const { getByText, container } = render(
      <AboutPanel
        texts={texts}
        lang="de"
        appName="Tavrin"
        version={null}
        checking={true}
        addresses={{
          terms: "https://t.example",
          privacy: "",
          supportEmail: "",
        }}
        reportSubject="Tavrin Problem Report"
        onCheck={() => undefined}
        onOpen={onOpen}
      />,
    );
    expect(container.textContent).toContain("v…");
    expect((getByText("upd.checking") as HTMLButtonElement).disabled).toBe(
      true,
    );
    fireEvent.click(getByText("about.terms"));
    fireEvent.click(getByText("about.privacy"));
    expect(onOpen.mock.calls).toEqual([["https://t.example"]]);
    expect(container.querySelectorAll(".is-unavailable")).toHaveLength(3);
    expect(container.textContent).toContain("In diesem Build nicht verfügbar");
  });
});

describe("UpdateDialog", () => {
  const snapshot = (over: Partial<UpdateSnapshot>): UpdateSnapshot => ({
    phase: "offered",
    version: "2.0.0",
    notes: "Line one\nLine two",
    percent: 0,
    deferred: false,
    ...over,
  });
  const handlers = () => ({
    onAccept: vi.fn(),
    onLater: vi.fn(),
    onRetry: vi.fn(),
    onInstall: vi.fn(),
  });

  it.each([
    ["offered", {}, ["Later", "Update now"], "Line one\nLine two"],
    ["downloading", { percent: 37 }, ["Later"], "Downloading update… 37%"],
    [
      "ready",
      { percent: 100 },
      ["Later", "Install and Restart"],
      "Update downloaded and ready to install.",
    ],
    ["error", {}, ["Later", "Retry"], "Update download failed."],
  ] as const)("in %s", (phase, over, buttons, text) => {
    const { getAllByRole, getByRole } = render(
      <UpdateDialog
        snapshot={snapshot({ phase, ...over })}
        lang="en"
        {...handlers()}
      />,
    );
    expect(getByRole("heading").textContent).toBe("New version 2.0.0");
    expect(getAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
    expect(getByRole("dialog").textContent).toContain(text);
  });

  it("takes the focus and keeps its keys from the page behind", () => {
    const h = handlers();
    const onPageKey = vi.fn();
    document.addEventListener("keydown", onPageKey);
    const { getByText } = render(
      <UpdateDialog
        snapshot={snapshot({ phase: "downloading", percent: 5 })}
        lang="en"
        {...h}
      />,
    );
    expect(document.activeElement).toBe(getByText("Later"));
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    document.removeEventListener("keydown", onPageKey);
    expect(onPageKey).toHaveBeenCalledTimes(0);
    expect(h.onLater).toHaveBeenCalledTimes(1);
  });

  it("draws nothing while idle or deferred and answers Escape with Later", () => {
    const h = handlers();
    const idle = render(
      <UpdateDialog snapshot={snapshot({ phase: "idle" })} lang="en" {...h} />,
    );
    expect(idle.container.innerHTML).toBe("");
    idle.unmount();
    const deferred = render(
      <UpdateDialog
        snapshot={snapshot({ phase: "downloading", deferred: true })}
        lang="en"
        {...h}
      />,
    );
    expect(deferred.container.innerHTML).toBe("");
    deferred.unmount();
    const { getByRole, getByText } = render(
      <UpdateDialog snapshot={snapshot({ phase: "ready" })} lang="ja" {...h} />,
    );
    fireEvent.keyDown(getByRole("dialog"), { key: "Escape" });
    fireEvent.click(getByText("インストールして再起動"));
    expect(h.onLater).toHaveBeenCalledTimes(1);
    expect(h.onInstall).toHaveBeenCalledTimes(1);
  });
});

describe("GeneralPanel", () => {
  it("offers the themes and the five languages by native name, in the panel's language", () => {
    const onTheme = vi.fn();
    const onLang = vi.fn();
    const { getByText, getAllByRole, getByRole } = render(
      <GeneralPanel lang="es" theme="dark" onTheme={onTheme} onLang={onLang} />,
    );
    expect(getByText("Tema")).toBeTruthy();
    const pressed = getAllByRole("button", { pressed: true });
    expect(pressed.map((b) => b.textContent)).toEqual(["Oscuro"]);
    fireEvent.click(getByText("Claro"));
    expect(onTheme).toHaveBeenCalledWith("light");
    fireEvent.click(getByRole("combobox"));
    expect(getAllByRole("option").map((o) => o.textContent)).toEqual([
      "中文",
      "English",
      "Deutsch",
      "日本語",
      "Español",
    ]);
    fireEvent.click(getByText("日本語"));
    expect(onLang).toHaveBeenCalledWith("ja");
  });
});
