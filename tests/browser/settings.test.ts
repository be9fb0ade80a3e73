import { afterEach, describe, expect, it } from "vitest";
import {
  fail,
  openPage,
  syncOff,
  useChromium,
  type Args,
  type TestPage,
} from "./harness";
import { makeHistory } from "./main_history";

const chromium = useChromium();
let open: TestPage | undefined;
afterEach(async () => {
  await open?.close();
  open = undefined;
});

// The main page over an in-memory history, with the settings store, tags,
// launch at login and the data tools kept the way the core keeps them.
function makeCore() {
  const history = makeHistory(300);
  const settings: Record<string, string> = { lang: "en", theme: "dark" };
  const tags = [
    { id: 1, name: "work", color: 0 },
    { id: 2, name: "home", color: 3 },
  ];
  let nextTag = 3;
  let autostart = false;
  const tagMap = history.commands.get_tag_map(
    {},
    { cmd: "", args: {} },
  ) as Record<string, number[]>;
  const savePath = { value: "/home/ann/export.txt" as string | null };
  const commands = {
    ...history.commands,
    get_settings: () => ({ ...settings }),
    get_setting: ({ key }: Args) => settings[String(key)] ?? null,
    set_setting: ({ key, value }: Args) => {
      if (key === "ai_api_key") settings.ai_api_key_set = "1";
      else settings[String(key)] = String(value);
      return null;
    },
    set_quick_paste: ({ enabled }: Args) => {
      settings.quick_paste = String(enabled);
      return null;
    },
    set_hotkey: ({ key, hotkey }: Args) => {
      if (!String(hotkey).includes("+"))
        return fail({ code: "hotkey.invalid_format", detail: "格式" });
      settings[String(key)] = String(hotkey);
      return null;
    },
    get_stats: () => ({
      total: history.entries.length,
      day: 40,
      week: 120,
      top_apps: [
        ["Firefox", 90],
        ["xterm", 60],
      ],
      db_bytes: 2 * 1048576,
      images_bytes: 1048576 / 2,
    }),
    get_autostart: () => autostart,
    set_autostart: ({ enabled }: Args) => {
      autostart = Boolean(enabled);
      return null;
    },
    get_data_dir: () => "/home/ann/.local/share/com.tavrin.app",
    list_tags: () => tags.map((t) => ({ ...t })),
    create_tag: ({ name }: Args) => {
      if (tags.some((t) => t.name === name)) return null;
      tags.push({ id: nextTag, name: String(name), color: 0 });
      return nextTag++;
    },
    rename_tag: ({ id, name }: Args) => {
      if (tags.some((t) => t.name === name && t.id !== id)) return false;
      const tag = tags.find((t) => t.id === id);
      if (tag) tag.name = String(name);
      return true;
    },
    set_tag_color: ({ id, color }: Args) => {
      const tag = tags.find((t) => t.id === id);
      if (tag) tag.color = Number(color);
      return null;
    },
    delete_tag: ({ id }: Args) => {
      const at = tags.findIndex((t) => t.id === id);
      if (at >= 0) tags.splice(at, 1);
      for (const ids of Object.values(tagMap)) {
        const i = ids.indexOf(Number(id));
        if (i >= 0) ids.splice(i, 1);
      }
      return null;
    },
    "shell:save_dialog": () => savePath.value,
    export_texts: () => history.entries.length,
    sync_status: syncOff,
    sync_history: () => [],
    "shell:app_version": () => "0.1.1",
    "shell:about_links": () => ({ terms: "", privacy: "", supportEmail: "" }),
    "shell:updater_check": () =>
      fail("updates are not configured in this build"),
  };
  return { commands, settings, tags, savePath };
}

async function openSettings(core: ReturnType<typeof makeCore>) {
  open = await openPage(chromium(), "index.html", {
    commands: core.commands,
    viewport: { width: 820, height: 640 },
  });
  const { page } = open;
  await expect.poll(() => page.locator(".tv-row").count()).toBeGreaterThan(0);
  await open.emit("open-settings", null);
  await expect.poll(() => page.locator(".tv-settings").count()).toBe(1);
  await open.waitForCall("get_data_dir");
  return open;
}

const section = (page: TestPage["page"], label: string) =>
  page.locator(".tv-set-nav-item", { hasText: label }).click();

describe("settings view in Chromium", () => {
  it("stores a round of changes that the next get_settings reads back", async () => {
    const core = makeCore();
    const { page, problems } = await openSettings(core);

    await page.locator("#set-dedup").click();
    // Clamped once committed, not at every keystroke: 15 can be typed.
    const count = page.locator("#set-quickcount");
    await count.fill("1");
    await count.press("Tab");
    await expect.poll(() => count.inputValue()).toBe("3");
    await count.click();
    await count.press("Control+a");
    await page.keyboard.type("15");
    expect(await count.inputValue()).toBe("15");
    await count.press("Enter");
    await expect
      .poll(() => open!.callsOf("set_setting").at(-1))
      .toEqual({ key: "quick_list_count", value: "15" });
    await page.locator(".kit-seg-btn", { hasText: "Light" }).click();
    await expect
      .poll(() => page.evaluate(() => document.documentElement.className))
      .toContain("light");

    await section(page, "Records");
    await page.locator("#set-max").fill("50");
    await page.locator("#set-expire").focus();
    await expect.poll(() => page.locator("#set-max").inputValue()).toBe("100");
    await page.locator("#set-expire").fill("9999");
    await page.locator("#set-skipimg").click();
    await page.locator("#set-apps").fill("  KeePassXC \n\nBitwarden\n");
    await page.locator("#set-skipimg").focus();

    await section(page, "AI");
    await page.locator("#set-ai-model").fill(" gpt-4.1 ");
    await page.locator("#set-ai-key").fill("sk-test-123456");
    await page.locator("#set-ai-base").focus();
    await expect
      .poll(() => page.locator("#set-ai-key").getAttribute("placeholder"))
      .toBe("••••••••");
    expect(await page.locator("#set-ai-key").inputValue()).toBe("");

    await section(page, "Hotkeys");
    await page.locator("#set-evoke_hotkey").click();
    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    await page.keyboard.press("KeyK");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Control");
    await expect
      .poll(() => page.locator("#set-evoke_hotkey").textContent())
      .toBe("Ctrl+Shift+K");
    // Escape while recording stores nothing and keeps the view open.
    await page.locator("#set-seq_hotkey").click();
    await page.keyboard.press("Escape");
    expect(await page.locator(".tv-settings").count()).toBe(1);

    await section(page, "General");
    await page.locator(".kit-select-box").click();
    await page.locator(".kit-select-option", { hasText: "中文" }).click();
    await expect
      .poll(() => page.locator(".tv-settings-title").textContent())
      .not.toBe("Settings");

    const stored = (await page.evaluate(() =>
      window.webkit!.messageHandlers!.tavrin!.postMessage({
        cmd: "get_settings",
        args: {},
      }),
    )) as { ok: Record<string, string> };
    expect(stored.ok).toEqual({
      lang: "zh",
      theme: "light",
      dedup: "false",
      quick_list_count: "15",
      max_clips: "100",
      expire_days: "3650",
      skip_images: "true",
      excluded_apps: '["KeePassXC","Bitwarden"]',
      ai_model: "gpt-4.1",
      ai_base_url: "",
      ai_api_key_set: "1",
      evoke_hotkey: "Ctrl+Shift+KeyK",
    });
    expect(JSON.stringify(open!.calls)).not.toContain('"seq_hotkey"');
    // The key went to the core once and was kept nowhere in the page.
    expect(
      open!.callsOf("set_setting").filter((a) => a.key === "ai_api_key"),
    ).toEqual([{ key: "ai_api_key", value: "sk-test-123456" }]);

    // Escape closes the view; opening it again shows what was stored.
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".tv-settings").count()).toBe(0);
    await open!.emit("open-settings", null);
    await page.locator(".tv-set-nav-item").nth(3).click();
    await expect.poll(() => page.locator("#set-max").inputValue()).toBe("100");
    expect(await page.locator("#set-expire").inputValue()).toBe("3650");
    expect(problems).toEqual([]);
  });

  it("starting a hotkey recording moves no row", async () => {
    const core = makeCore();
    const { page } = await openSettings(core);
    await section(page, "Hotkeys");
    const tops = () =>
      page
        .locator(".tv-set-hotkey")
        .evaluateAll((buttons) =>
          buttons.map((b) => Math.round(b.getBoundingClientRect().top)),
        );
    const before = await tops();
    await page.locator("#set-quick_list_hotkey").click();
    await expect
      .poll(() => page.locator(".tv-set-hotkey.is-recording").count())
      .toBe(1);
    expect(await tops()).toEqual(before);
    await page.keyboard.press("Escape");
  });

  it("the Hotkeys section has its heading", async () => {
    const { page } = await openSettings(makeCore());
    await section(page, "Hotkeys");
    await expect
      .poll(() => page.locator(".tv-set-content h3").allTextContents())
      .toEqual(["Hotkeys"]);
  });

  it("Control+A selects no label of the settings view, and all of a field", async () => {
    const { page } = await openSettings(makeCore());
    await section(page, "Records");
    const selected = () => page.evaluate(() => String(window.getSelection()));
    // On the section's heading: a click on a label would focus its field.
    await page.locator(".tv-set-heading").first().click();
    await page.keyboard.press("Control+A");
    expect(await selected()).toBe("");
    const field = page.locator("#set-max");
    await field.fill("2500");
    await field.press("Control+A");
    expect(
      await field.evaluate((el: HTMLInputElement) =>
        el.value.slice(el.selectionStart ?? 0, el.selectionEnd ?? 0),
      ),
    ).toBe("2500");
  });

  it("creates, recolours, renames and deletes a tag", async () => {
    const core = makeCore();
    const { page, problems } = await openSettings(core);
    await section(page, "Tags");
    const rows = () => page.locator(".tv-set-tag-name").allTextContents();
    await expect.poll(rows).toEqual(["work", "home"]);

    await page.locator(".tv-set-tag-new .kit-input").fill("  travel ");
    await page.keyboard.press("Enter");
    await expect.poll(rows).toEqual(["work", "home", "travel"]);
    expect(open!.callsOf("create_tag")).toEqual([{ name: "travel" }]);
    await page.locator(".tv-set-tag-new .kit-input").fill("work");
    await page.locator(".tv-set-tag-new .kit-btn").click();
    await expect
      .poll(() => page.locator(".tv-toast").textContent())
      .toBe("Tag already exists");

    const travel = page.locator(".tv-set-tag", { hasText: "travel" });
    await travel.locator(".tv-set-tag-dot").click();
    await travel.locator(".tv-set-swatch").nth(5).click();
    expect(await page.locator(".tv-set-strip").count()).toBe(0);
    await open!.waitForCall("set_tag_color");
    expect(open!.callsOf("set_tag_color")).toEqual([{ id: 3, color: 5 }]);
    expect(core.tags.find((t) => t.id === 3)?.color).toBe(5);

    await travel.locator(".kit-btn", { hasText: "Rename" }).click();
    await page.locator(".tv-dialog .tv-field").fill(" trips ");
    await page.keyboard.press("Enter");
    await expect.poll(rows).toEqual(["work", "home", "trips"]);
    expect(open!.callsOf("rename_tag")).toEqual([{ id: 3, name: "trips" }]);

    const trips = page.locator(".tv-set-tag", { hasText: "trips" });
    await trips.locator(".kit-btn", { hasText: "Delete" }).click();
    expect(await page.locator(".tv-dialog-title").textContent()).toBe(
      'Delete tag "trips"? (clips are kept)',
    );
    await page.locator(".tv-dialog .tv-btn", { hasText: "OK" }).click();
    await expect.poll(rows).toEqual(["work", "home"]);
    expect(open!.callsOf("delete_tag")).toEqual([{ id: 3 }]);
    expect(problems).toEqual([]);
  });

  it("a recoloured tag shows its new colour everywhere the page draws it", async () => {
    const core = makeCore();
    const { page } = await openSettings(core);
    await section(page, "Tags");
    const work = page.locator(".tv-set-tag", { hasText: "work" });
    await work.locator(".tv-set-tag-dot").click();
    await work.locator(".tv-set-swatch").nth(5).click();
    await open!.waitForCall("set_tag_color");
    const teal = "rgb(94, 234, 212)";
    const background = (selector: string) =>
      page
        .locator(selector)
        .first()
        .evaluate((el) => getComputedStyle(el).backgroundColor);
    await section(page, "General");
    await section(page, "Tags");
    expect(await background(".tv-set-tag-dot")).toBe(teal);

    // The entry 287 carries "work": its chip in the detail panel.
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".tv-settings").count()).toBe(0);
    await page.locator(".tv-search-field").fill("number 287:");
    await page.locator('.tv-row[data-id="287"]').click();
    await expect.poll(() => page.locator(".tv-chip").count()).toBe(1);
    expect(
      await page
        .locator(".tv-chip")
        .evaluate((el) =>
          getComputedStyle(el).getPropertyValue("--chip").trim(),
        ),
    ).toBe("#5eead4");
  });

  it("exports through the save dialog, and a cancelled dialog exports nothing", async () => {
    const core = makeCore();
    const { page, problems } = await openSettings(core);
    await section(page, "Data");
    expect(await page.locator(".tv-set-path").textContent()).toBe(
      "/home/ann/.local/share/com.tavrin.app",
    );
    expect(await page.locator(".tv-set-tile-value").allTextContents()).toEqual([
      "300",
      "40",
      "120",
      "2.50 MB",
    ]);

    await page.locator(".kit-btn", { hasText: "Export" }).click();
    await expect
      .poll(() => page.locator(".tv-toast").textContent())
      .toBe("Exported 300 clips");
    expect(open!.callsOf("shell:save_dialog")).toEqual([
      {
        defaultPath: "tavrin_app_export.txt",
        filters: [{ name: expect.any(String), extensions: ["txt"] }],
      },
    ]);
    expect(open!.callsOf("export_texts")).toEqual([
      { path: "/home/ann/export.txt" },
    ]);

    core.savePath.value = null;
    await page.locator(".kit-btn", { hasText: "Export" }).click();
    await expect.poll(() => open!.callsOf("shell:save_dialog").length).toBe(2);
    expect(open!.callsOf("export_texts")).toHaveLength(1);
    expect(problems).toEqual([]);
  });
});
