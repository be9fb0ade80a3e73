import { afterEach, describe, expect, it } from "vitest";
import { openPage, useChromium, type TestPage } from "./harness";

const chromium = useChromium();
let open: TestPage | undefined;
afterEach(async () => {
  await open?.close();
  open = undefined;
});

const rows = ["apple pie", "banana", "cherry", "grape", "mango"].map(
  (preview, i) => ({
    id: i + 1,
    clip_type: "text",
    preview,
    source_app: "xterm",
    created_at: 1_700_000_000_000 + i,
    pinned: false,
  }),
);

describe("quick list in Chromium", () => {
  it("renders its rows, a digit pastes its row and the window hides", async () => {
    open = await openPage(chromium(), "quick-list.html", {
      commands: {
        get_settings: () => ({ quick_list_count: "5", lang: "en" }),
        get_clips: ({ limit }) => rows.slice(0, Number(limit)),
        paste_clip: () => true,
        "shell:window_set_size": () => null,
        "shell:window_hide": () => null,
      },
    });
    const { page } = open;
    await expect
      .poll(() => page.locator(".ql-row").allTextContents())
      .toEqual(rows.map((r) => `${r.id}${r.preview}`));
    expect(open.callsOf("shell:window_set_size")[0]).toEqual({
      width: 420,
      height: 178,
    });
    await page.keyboard.press("2");
    await open.waitForCall("shell:window_hide");
    expect(open.callsOf("paste_clip")).toEqual([{ id: 2, mode: "original" }]);
    expect(open.problems).toEqual([]);
  });

  it("Escape empties the search and then hides the window", async () => {
    open = await openPage(chromium(), "quick-list.html", {
      commands: {
        get_settings: () => ({}),
        get_clips: () => rows,
        search_clips_cmd: ({ query }) =>
          rows.filter((r) => r.preview.includes(String(query))),
        "shell:window_set_size": () => null,
        "shell:window_hide": () => null,
      },
    });
    const { page } = open;
    await expect.poll(() => page.locator(".ql-row").count()).toBe(5);
    // Typed with no focus in the field: the first letter moves it there.
    await page.keyboard.type("an ");
    await expect
      .poll(() => page.locator(".ql-row").allTextContents())
      .toEqual(["1banana", "2mango"]);
    expect(open.callsOf("search_clips_cmd").at(-1)).toEqual({
      query: "an",
      limit: 10,
    });
    await page.keyboard.press("Escape");
    await expect(page.locator("input").inputValue()).resolves.toBe("");
    await expect.poll(() => page.locator(".ql-row").count()).toBe(5);
    expect(open.callsOf("shell:window_hide")).toEqual([]);
    await page.keyboard.press("Escape");
    await open.waitForCall("shell:window_hide");
    expect(open.problems).toEqual([]);
  });
});

describe("sequential-paste bar in Chromium", () => {
  it("shows the progress that the events report and cancels by its button", async () => {
    open = await openPage(chromium(), "seq-bar.html", {
      viewport: { width: 300, height: 44 },
      commands: { get_settings: () => ({ lang: "en" }), seq_clear: () => null },
    });
    const { page } = open;
    await open.waitForCall("get_settings");
    await open.emit("seq-progress", {
      index: 0,
      total: 3,
      hotkey: "Ctrl+Alt+V",
    });
    await expect
      .poll(() => page.locator(".sb-msg").textContent())
      .toBe("Press Ctrl+Alt+V to paste · 3 in queue");
    await open.emit("seq-progress", {
      index: 1,
      total: 3,
      hotkey: "Ctrl+Alt+V",
    });
    await expect
      .poll(() => page.locator(".sb-msg").textContent())
      .toBe("Pasted 1/3");
    await page.locator(".sb-cancel").click();
    await open.waitForCall("seq_clear");
    expect(open.problems).toEqual([]);
  });
});

describe("tray menu in Chromium", () => {
  it("reports its size to the core, on its own and when asked to fit", async () => {
    open = await openPage(chromium(), "tray_menu.html?v=2", {
      viewport: { width: 210, height: 200 },
      commands: {
        get_setting: () => "zh",
        resize_tray_menu: () => null,
        tray_menu_action: () => null,
        "shell:window_hide": () => null,
      },
    });
    const { page } = open;
    await open.waitForCall("resize_tray_menu");
    await expect.poll(() => page.title()).toBe("TavrinTrayMenu");
    await expect
      .poll(() => page.getByRole("menuitem").first().textContent())
      .toBe("打开列表");
    const height = await page.evaluate(() => {
      const menu = document.querySelector<HTMLElement>("[role=menu]")!;
      return (
        Math.ceil(
          Math.max(menu.scrollHeight, menu.getBoundingClientRect().height),
        ) + 2
      );
    });
    // Four rows of 36 px, two separators, padding and border.
    expect(height).toBeGreaterThan(4 * 36);
    const before = open.calls.length;
    await page.evaluate(() => window.__tvTrayFit?.());
    const fit = await open.waitForCall("resize_tray_menu", before);
    expect(fit.args).toEqual({ width: 210, height });
    await page.getByRole("menuitem", { name: "退出" }).click();
    await expect
      .poll(() => open!.callsOf("tray_menu_action"))
      .toEqual([{ action: "quit" }]);
    expect(open.problems).toEqual([]);
  });
});
