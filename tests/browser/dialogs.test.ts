// The confirm and prompt dialogs with real key presses: a key a dialog
// handles is finished there, and the focus stays in an open dialog.
import { afterEach, describe, expect, it } from "vitest";
import { openPage, useChromium, type TestPage } from "./harness";
import { makeHistory, settingsViewReads } from "./main_history";

const chromium = useChromium();
let open: TestPage | undefined;
afterEach(async () => {
  await open?.close();
  open = undefined;
});

async function openMain() {
  const history = makeHistory(40);
  const settings = {
    lang: "en",
    theme: "dark",
    ai_api_key_set: "1",
  } as Record<string, string>;
  open = await openPage(chromium(), "index.html", {
    commands: {
      ...history.commands,
      get_settings: () => ({ ...settings }),
      ai_run: () => ({ id: 41 }),
      rename_tag: () => true,
      delete_tag: () => null,
      ...settingsViewReads(40),
    },
    viewport: { width: 800, height: 600 },
  });
  await expect
    .poll(() => open!.page.locator(".tv-row").count())
    .toBeGreaterThan(0);
  return open;
}

// What the page sent after the dialog came up, minus the list's own reloads.
async function sentSince(page: TestPage, before: number) {
  const quiet = new Set(["get_clip_count", "get_clips", "get_history_state"]);
  return (await page.posted()).slice(before).filter((c) => !quiet.has(c));
}

const dialog = (open: TestPage) => open.page.getByRole("dialog");

// The prompt of the model actions' custom instruction, open on entry 37.
async function openCustomPrompt() {
  const open = await openMain();
  await open.page.locator('.tv-row[data-id="37"]').click({ button: "right" });
  await open.page.locator('[data-sub="ai"]').hover();
  await open.page
    .locator(".tv-submenu .tv-menu-item", { hasText: "Custom" })
    .click();
  await expect.poll(() => dialog(open).count()).toBe(1);
  return open;
}

describe("dialogs keep their keys", () => {
  it("Enter in the custom-instruction prompt runs it and pastes nothing", async () => {
    const open = await openCustomPrompt();
    const { page } = open;
    // The field keeps its height in the dialog's column.
    const field = await page.locator(".tv-dialog .tv-field").boundingBox();
    expect(field!.height).toBeGreaterThanOrEqual(28);
    const before = (await open.posted()).length;
    await page.keyboard.type("shorter");
    await page.keyboard.press("Enter");
    await expect.poll(() => dialog(open).count()).toBe(0);
    expect(await sentSince(open, before)).toEqual(["ai_run"]);
    expect(open.callsOf("ai_run")).toEqual([
      { id: 37, action: "custom", custom: "shorter" },
    ]);
  });

  it.each([
    { name: "Escape cancels", key: "Escape", sent: [] },
    { name: "Enter confirms", key: "Enter", sent: ["delete_clip"] },
  ])(
    "deleting from the context menu: $name and the page does nothing else",
    async ({ key, sent }) => {
      const open = await openMain();
      const { page } = open;
      await page.locator('.tv-row[data-id="39"]').click({ button: "right" });
      await page.getByRole("menuitem", { name: "Delete" }).click();
      await expect.poll(() => dialog(open).count()).toBe(1);
      const before = (await open.posted()).length;
      await page.keyboard.press(key);
      await expect.poll(() => dialog(open).count()).toBe(0);
      expect(await sentSince(open, before)).toEqual(sent);
    },
  );

  it("the Delete key's confirmation keeps Enter from pasting", async () => {
    const open = await openMain();
    const { page } = open;
    await page.locator('.tv-row[data-id="38"]').click();
    await open.waitForCall("get_clip_detail");
    await expect.poll(() => page.locator(".tv-panel-text").count()).toBe(1);
    await page.keyboard.press("Delete");
    await expect.poll(() => dialog(open).count()).toBe(1);
    const before = (await open.posted()).length;
    await page.keyboard.press("Enter");
    await expect.poll(() => dialog(open).count()).toBe(0);
    expect(await sentSince(open, before)).toEqual(["delete_clip"]);
    expect(open.callsOf("delete_clip")).toEqual([{ id: 38 }]);
  });

  it.each(["Rename", "Delete"])(
    "Escape on the tag dialog of %s closes the dialog, not the settings view",
    async (button) => {
      const open = await openMain();
      const { page } = open;
      await open.emit("open-settings", null);
      await page.locator(".tv-set-nav-item", { hasText: "Tags" }).click();
      await page
        .locator(".tv-set-tag", { hasText: "work" })
        .locator(".kit-btn", { hasText: button })
        .click();
      await expect.poll(() => dialog(open).count()).toBe(1);
      await page.keyboard.press("Escape");
      await expect.poll(() => dialog(open).count()).toBe(0);
      expect(await page.locator(".tv-settings").count()).toBe(1);
      // Its next Escape is the view's own again.
      await page.keyboard.press("Escape");
      await expect.poll(() => page.locator(".tv-settings").count()).toBe(0);
      expect(open.callsOf("rename_tag")).toEqual([]);
      expect(open.callsOf("delete_tag")).toEqual([]);
    },
  );

  it("showing the window again leaves the focus in the open dialog", async () => {
    const open = await openCustomPrompt();
    const { page } = open;
    // The window is hidden and shown again: it loses and gains the focus.
    await page.evaluate(() => {
      window.dispatchEvent(new FocusEvent("blur"));
      window.dispatchEvent(new FocusEvent("focus"));
    });
    await page.keyboard.type("abc");
    expect(await page.locator(".tv-dialog .tv-field").inputValue()).toBe("abc");
    expect(await page.locator(".tv-search-field").inputValue()).toBe("");
    // Tab goes round the dialog's own controls.
    for (let i = 0; i < 4; i++) await page.keyboard.press("Tab");
    expect(
      await page.evaluate(
        () => !!document.activeElement?.closest('[role="dialog"]'),
      ),
    ).toBe(true);
    const before = (await open.posted()).length;
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog(open).count()).toBe(0);
    expect(await sentSince(open, before)).toEqual([]);
    expect(open.callsOf("ai_run")).toEqual([]);
  });
});
