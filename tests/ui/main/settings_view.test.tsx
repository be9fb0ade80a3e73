import { afterEach, describe, expect, it } from "vitest";
import {
  act,
  cleanup,
  fireEvent,
  render,
  screen,
  waitFor,
} from "@testing-library/preact";
import { listen } from "../../../ui/src/bridge";
import { MainPage } from "../../../ui/src/pages/main/main_page";
import { pageTexts } from "../../../ui/src/texts";
import { createThemeController } from "../../../ui/src/theme";
import { fakeCommands, type Answer } from "../fake_commands";

afterEach(cleanup);

const registerFailed = {
  code: "hotkey.register_failed",
  detail: "热键注册失败",
  params: [["key", "quick_paste"]],
};

// The main page with its settings view open, over fake commands.
async function openSettings(
  answers: Record<string, Answer> = {},
  texts = pageTexts(),
) {
  const core = fakeCommands({
    get_settings: () => ({ quick_paste: "true" }),
    get_stats: () => ({
      total: 0,
      day: 0,
      week: 0,
      top_apps: [],
      db_bytes: 0,
      images_bytes: 0,
    }),
    get_autostart: () => false,
    get_data_dir: () => "/data",
    list_tags: () => [],
    get_tag_map: () => ({}),
    get_clips: () => [],
    get_clip_count: () => 0,
    ...answers,
  });
  render(
    <MainPage
      texts={texts}
      theme={createThemeController()}
      invoke={core.invoke}
      listen={listen}
    />,
  );
  fireEvent.click(await screen.findByTitle("Settings"));
  await waitFor(() => expect(core.of("get_data_dir")).toHaveLength(1));
  return core;
}

const tick = (id: string) => document.getElementById(id) as HTMLInputElement;
const toast = () => document.querySelector(".tv-toast");

describe("settings view", () => {
  it.each([
    ["succeeds", () => null, false, null],
    // The core stores the value even when its hotkeys cannot be registered.
    [
      "cannot register its hotkeys",
      () => {
        throw registerFailed;
      },
      false,
      "Failed to register hotkey quick_paste (it may be in use by another app)",
    ],
    [
      "fails before storing",
      () => {
        throw "database is locked";
      },
      true,
      "database is locked",
    ],
  ])(
    "shows the stored quick-paste state when the change %s",
    async (_name, answer, shown, message) => {
      const core = await openSettings({ set_quick_paste: answer });
      await waitFor(() => expect(tick("set-quick").checked).toBe(true));
      fireEvent.click(tick("set-quick"));
      await waitFor(() =>
        expect(core.of("set_quick_paste")).toEqual([{ enabled: false }]),
      );
      await waitFor(() => expect(tick("set-quick").checked).toBe(shown));
      if (message) expect(toast()?.textContent).toBe(message);
    },
  );

  it("shows the Linux defaults of the hotkeys while none is stored", async () => {
    await openSettings();
    fireEvent.click(screen.getByText("Hotkeys"));
    await waitFor(() =>
      expect(
        document.getElementById("set-quick_list_hotkey")?.textContent,
      ).toBe("Ctrl+Alt+Q"),
    );
    expect(document.getElementById("set-evoke_hotkey")?.textContent).toBe(
      "Ctrl+`",
    );
    expect(document.getElementById("set-quick-mod")?.textContent).toContain(
      "Ctrl+Alt",
    );
  });

  it("leaves sequential paste off when switching it on would take another hotkey's combination", async () => {
    await openSettings({
      get_settings: () => ({ seq_paste: "false", evoke_hotkey: "Ctrl+Alt+V" }),
      set_setting: () => {
        throw {
          code: "hotkey.in_use",
          detail: "热键组合已被 evoke_hotkey 使用",
          params: [
            ["key", "seq_hotkey"],
            ["by", "evoke_hotkey"],
          ],
        };
      },
    });
    await waitFor(() => expect(tick("set-seq").checked).toBe(false));
    fireEvent.click(tick("set-seq"));
    await waitFor(() =>
      expect(toast()?.textContent).toBe(
        "Hotkey seq_hotkey: this combination is already used by evoke_hotkey",
      ),
    );
    expect(tick("set-seq").checked).toBe(false);
  });

  it("keeps launch at login flipped when its change fails", async () => {
    await openSettings({
      set_autostart: () => {
        throw "no autostart folder";
      },
    });
    fireEvent.click(tick("set-autostart"));
    await waitFor(() =>
      expect(toast()?.textContent).toBe("no autostart folder"),
    );
    expect(tick("set-autostart").checked).toBe(true);
  });

  it("clamps the quick-list size into its range once the field is committed", async () => {
    const core = await openSettings({ set_setting: () => null });
    const field = tick("set-quickcount");
    for (const [typed, shown] of [
      ["1", "3"],
      ["25", "20"],
      ["15", "15"],
      ["", ""],
    ] as const) {
      // Typing alone changes nothing: "1" on the way to "15" stays "1".
      fireEvent.input(field, { target: { value: typed } });
      expect(field.value).toBe(typed);
      fireEvent.change(field);
      expect(field.value).toBe(shown);
    }
    expect(core.of("set_setting")).toEqual([
      { key: "quick_list_count", value: "3" },
      { key: "quick_list_count", value: "20" },
      { key: "quick_list_count", value: "15" },
    ]);
  });

  it("opens on a failed read with one error toast and the settings copy kept", async () => {
    await openSettings({
      get_stats: () => {
        throw "stats failed";
      },
    });
    await waitFor(() => expect(toast()?.textContent).toBe("stats failed"));
    expect(toast()?.classList.contains("is-error")).toBe(true);
    expect(document.querySelector(".tv-settings")).toBeTruthy();
  });

  it("an Enter in the empty sync password field sends nothing while none is stored", async () => {
    const core = await openSettings({ sync_set_password: () => null });
    fireEvent.click(screen.getByText("Cloud sync"));
    const field = document.querySelector(
      'input[type="password"]',
    ) as HTMLInputElement;
    fireEvent.keyDown(field, { key: "Enter" });
    await Promise.resolve();
    expect(core.of("sync_set_password")).toEqual([]);
    expect(document.querySelector(".kit-sync-message")).toBeNull();
  });
});

describe("settings view, what the user reads", () => {
  it("a manual check on a build without updates says they are not configured", async () => {
    await openSettings({
      "shell:updater_check": () => {
        throw "updates are not configured in this build";
      },
    });
    fireEvent.click(screen.getByText("About"));
    fireEvent.click(await screen.findByText("Check for updates"));
    await waitFor(() =>
      expect(toast()?.textContent).toBe(
        "Updates are not configured in this build",
      ),
    );
  });

  it("the statistics are read again after the history is cleared", async () => {
    let total = 7;
    await openSettings({
      get_stats: () => ({
        total,
        day: total,
        week: total,
        top_apps: [],
        db_bytes: 0,
        images_bytes: 0,
      }),
      clear_history: () => {
        total = 0;
        return null;
      },
    });
    fireEvent.click(screen.getByText("Data"));
    const tiles = () =>
      [...document.querySelectorAll(".tv-set-tile-value")].map(
        (el) => el.textContent,
      );
    await waitFor(() => expect(tiles().slice(0, 3)).toEqual(["7", "7", "7"]));
    fireEvent.click(screen.getByText("Clear history"));
    fireEvent.click(await screen.findByText("OK"));
    await waitFor(() => expect(tiles().slice(0, 3)).toEqual(["0", "0", "0"]));
  });
  it.each([
    ["en", "Hotkey updated: Ctrl+Q"],
    ["zh", "快捷键已更新: Ctrl+Q"],
  ])("in %s a recorded hotkey is confirmed as %j", async (lang, shown) => {
    await openSettings({
      get_settings: () => ({ lang }),
      get_setting: ({ key }) => (key === "lang" ? lang : null),
    });
    const nav = [...document.querySelectorAll(".tv-set-nav-item")];
    fireEvent.click(nav[4]);
    fireEvent.click(tick("set-quick_list_hotkey"));
    fireEvent.keyDown(window, { key: "q", code: "KeyQ", ctrlKey: true });
    await waitFor(() => expect(toast()?.textContent).toBe(shown));
  });

  it.each([
    [true, "Updates are checked automatically"],
    [false, "This build does not check for updates"],
  ])(
    "About promises update checks only in a build that has them (%s)",
    async (configured, start) => {
      await openSettings({ "shell:updates_configured": () => configured });
      fireEvent.click(screen.getByText("About"));
      const hint = await waitFor(() => {
        const el = document.querySelector(".kit-about-hint");
        expect(el).not.toBeNull();
        return el!;
      });
      expect(hint.textContent?.startsWith(start)).toBe(true);
    },
  );

  it("the tag counts are read when Tags is shown and after the history is cleared", async () => {
    // Two entries carry the tag when the page starts; one goes behind the
    // page's back (another window, the command-line tool, a prune).
    let map: Record<string, number[]> = { "1": [4], "2": [4] };
    await openSettings({
      list_tags: () => [{ id: 4, name: "work", color: 0 }],
      get_tag_map: () => map,
      clear_history: () => {
        map = {};
        return null;
      },
    });
    const count = () =>
      document.querySelector(".tv-set-tag-count")?.textContent;
    map = { "1": [4] };
    fireEvent.click(screen.getByText("Tags"));
    await waitFor(() => expect(count()).toBe("1"));
    fireEvent.click(screen.getByText("Data"));
    fireEvent.click(screen.getByText("Clear history"));
    fireEvent.click(await screen.findByText("OK"));
    fireEvent.click(screen.getByText("Tags"));
    await waitFor(() => expect(count()).toBe("0"));
  });
});

// The sync commands over one stored configuration, checked as the core checks it.
function syncCore(stored: Record<string, unknown>, hasPassword = false) {
  const config = {
    enabled: false,
    serverUrl: "",
    username: "",
    remoteDir: "Tavrin",
    ...stored,
  };
  const state = { config, hasPassword };
  return {
    state,
    answers: {
      sync_status: () => ({
        phase: { phase: "disabled" },
        config: { ...state.config },
        hasPassword: state.hasPassword,
      }),
      sync_history: () => [],
      sync_save_config: (args) => {
        const next = args.config as typeof config;
        if (!next.serverUrl) throw "sync_invalid_url: server url is empty";
        if (!next.username) throw "sync_not_configured";
        state.config = { ...next };
        return null;
      },
      sync_set_password: ({ password }) => {
        state.hasPassword = password !== "";
        return null;
      },
    } as Record<string, Answer>,
  };
}

const syncField = (name: string) =>
  document.querySelector(`input[id$="-${name}"]`) as HTMLInputElement;
const syncMessage = () =>
  document.querySelector(".kit-sync-message")?.textContent;

describe("settings view, sync", () => {
  it("sets sync up from a blank configuration one field at a time", async () => {
    const sync = syncCore({});
    const core = await openSettings(sync.answers);
    fireEvent.click(screen.getByText("Cloud sync"));
    await waitFor(() => expect(syncField("serverUrl")).toBeTruthy());

    fireEvent.input(syncField("serverUrl"), {
      target: { value: " https://dav.example/ " },
    });
    fireEvent.blur(syncField("serverUrl"));
    await waitFor(() =>
      expect(syncMessage()).toBe(
        "Sync is not set up: fill in the server address and username, and save the password",
      ),
    );
    // The refused address stays in the form, as typed.
    expect(syncField("serverUrl").value).toBe("https://dav.example/");

    fireEvent.input(syncField("username"), { target: { value: "ann" } });
    fireEvent.blur(syncField("username"));
    await waitFor(() =>
      expect(sync.state.config).toEqual({
        enabled: false,
        serverUrl: "https://dav.example/",
        username: "ann",
        remoteDir: "Tavrin",
      }),
    );
    expect(core.of("sync_save_config")).toHaveLength(2);
    // The refusal no longer holds once both are saved.
    await waitFor(() => expect(syncMessage()).toBeUndefined());
    await waitFor(() =>
      expect(syncField("serverUrl").value).toBe("https://dav.example/"),
    );
    expect(syncField("username").value).toBe("ann");
  });

  it.each([
    { answer: "Cancel", sent: [], hasPassword: true, message: undefined },
    {
      answer: "OK",
      sent: [{ password: "" }],
      hasPassword: false,
      message: "Password removed",
    },
  ])(
    "an empty Enter asks before it removes the stored password: $answer",
    async ({ answer, sent, hasPassword, message }) => {
      const sync = syncCore(
        { serverUrl: "https://dav.example/", username: "ann" },
        true,
      );
      const core = await openSettings(sync.answers);
      fireEvent.click(screen.getByText("Cloud sync"));
      await waitFor(() =>
        expect(screen.getByText("Password stored")).toBeTruthy(),
      );
      fireEvent.keyDown(syncField("password"), { key: "Enter" });
      const dialog = await screen.findByRole("dialog");
      expect(dialog.textContent).toContain("Remove the stored sync password?");
      fireEvent.click(screen.getByText(answer));
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      await waitFor(() => expect(sync.state.hasPassword).toBe(hasPassword));
      expect(core.of("sync_set_password")).toEqual(sent);
      await waitFor(() => expect(syncMessage()).toBe(message));
    },
  );

  it("follows the attempts in the background: a stale message goes, a failure is told, the uploads are listed", async () => {
    const sync = syncCore(
      { enabled: true, serverUrl: "https://dav.example/", username: "ann" },
      true,
    );
    let last: Record<string, unknown> | undefined;
    let history: unknown[] = [];
    const core = await openSettings({
      ...sync.answers,
      sync_status: () => ({
        phase: { phase: "idle" },
        ...(last ? { last } : {}),
        config: { ...sync.state.config },
        hasPassword: true,
      }),
      sync_history: () => history,
      sync_test_connection: () => null,
    });
    fireEvent.click(screen.getByText("Cloud sync"));
    fireEvent.click(await screen.findByText("Test connection"));
    await waitFor(() => expect(syncMessage()).toBe("Connection OK"));
    const status = () =>
      document.querySelector(".kit-sync-status")?.textContent;
    expect(status()).toBe("Idle · Never synced");

    const polls = core.of("sync_status").length;
    last = {
      uploaded: 0,
      skipped: 0,
      failed: 0,
      error: "sync_server_error: HTTP 307",
      finishedAt: "2026-12-17 16:21:05",
    };
    const poll = { timeout: 10_000 };
    await waitFor(
      () =>
        expect(status()).toBe(
          "Idle · Last attempt 2026-12-17 16:21:05 failed: The server answered with an error (HTTP 307)",
        ),
      poll,
    );
    expect(core.of("sync_status").length).toBeGreaterThan(polls);
    expect(syncMessage()).toBeUndefined();

    last = {
      ...last,
      uploaded: 1,
      error: null,
      finishedAt: "2026-12-17 16:21:40",
    };
    history = [
      {
        remotePath: "Tavrin/2026-12-17/clips-2026-12-17.json",
        bytes: 120,
        uploadedAt: "2026-12-17 16:21:40",
      },
    ];
    await waitFor(
      () => expect(status()).toBe("Idle · Last sync: 2026-12-17 16:21:40"),
      poll,
    );
    expect(document.querySelector(".kit-sync-history-list")?.textContent).toBe(
      "2026-12-17 16:21:40Tavrin/2026-12-17/clips-2026-12-17.json",
    );
  }, 30_000);

  it("tells a refused Sync now in the page's language", async () => {
    const sync = syncCore({
      serverUrl: "https://dav.example/",
      username: "ann",
    });
    await openSettings({
      ...sync.answers,
      sync_now: () => {
        throw "sync_disabled";
      },
    });
    fireEvent.click(screen.getByText("Cloud sync"));
    fireEvent.click(await screen.findByText("Sync now"));
    await waitFor(() =>
      expect(syncMessage()).toBe("Cloud sync is off: turn it on first"),
    );
  });
});

describe("settings view, removing a stored secret", () => {
  const secrets = [
    {
      name: "the sync password",
      section: "Cloud sync",
      answers: () =>
        syncCore({ serverUrl: "https://dav.example/", username: "ann" }, true)
          .answers,
      field: () => syncField("password"),
      question: "Remove the stored sync password?",
      sent: (core: ReturnType<typeof fakeCommands>) =>
        core.of("sync_set_password"),
      removal: { password: "" },
      said: () => syncMessage(),
      english: "Password removed",
      chinese: "密码已删除",
    },
    {
      name: "the model-service key",
      section: "AI",
      answers: () => ({
        get_settings: () => ({ ai_api_key_set: "1" }),
      }),
      field: () => document.getElementById("set-ai-key") as HTMLInputElement,
      question: "Remove the stored API key?",
      sent: (core: ReturnType<typeof fakeCommands>) =>
        core.of("set_setting").filter((a) => a.key === "ai_api_key"),
      removal: { key: "ai_api_key", value: "" },
      said: () => toast()?.textContent,
      english: "API key removed",
      chinese: null,
    },
  ];

  it.each(secrets)(
    "an empty Enter asks about $name; the press that asked does not answer",
    async (secret) => {
      const texts = pageTexts();
      const core = await openSettings(secret.answers(), texts);
      fireEvent.click(screen.getByText(secret.section));
      await waitFor(() => expect(secret.field()).toBeTruthy());
      const enter = { key: "Enter", code: "Enter" };
      fireEvent.keyDown(secret.field(), enter);
      const dialog = await screen.findByRole("dialog");
      expect(dialog.textContent).toContain(secret.question);
      // The rest of that press, and its repeats while held, reach the focused OK.
      const ok = screen.getByText("OK");
      expect(document.activeElement).toBe(ok);
      expect(fireEvent.keyPress(ok, enter)).toBe(false);
      expect(fireEvent.keyDown(ok, { ...enter, repeat: true })).toBe(false);
      fireEvent.keyUp(ok, enter);
      expect(secret.sent(core)).toEqual([]);
      // A new press is the dialog's.
      expect(fireEvent.keyDown(ok, enter)).toBe(true);
      fireEvent.click(ok);
      await waitFor(() => expect(secret.sent(core)).toEqual([secret.removal]));
      await waitFor(() => expect(secret.said()).toBe(secret.english));
      if (secret.chinese) {
        act(() => texts.setLang("zh"));
        await waitFor(() => expect(secret.said()).toBe(secret.chinese));
      }
    },
  );

  it("an empty Enter in the key field does nothing while no key is stored", async () => {
    const core = await openSettings();
    fireEvent.click(screen.getByText("AI"));
    await waitFor(() =>
      expect(document.getElementById("set-ai-key")).toBeTruthy(),
    );
    fireEvent.keyDown(document.getElementById("set-ai-key")!, { key: "Enter" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(core.of("set_setting")).toEqual([]);
  });
});
