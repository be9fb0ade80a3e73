// No label of the main page or its settings view is cut off, in any of the
// five languages, at the window's smallest size: every labelled element is
// as wide as its text needs, in the list, the row menu and its submenus, the
// settings sections and every select box's shown option and open list.
import { afterEach, describe, expect, it } from "vitest";
import { openPage, useChromium, type TestPage } from "./harness";
import { makeHistory, settingsViewReads } from "./main_history";
import { DICTS, type Lang } from "../../ui/src/texts";

const chromium = useChromium();
let open: TestPage | undefined;
afterEach(async () => {
  await open?.close();
  open = undefined;
});

const LABELLED =
  "button, label, h1, h2, h3, .tv-set-nav-item, .tv-section, .tv-settings-title, " +
  ".kit-row-label, .kit-seg-btn, .tv-set-hint, .tv-count, .tv-dialog-title, " +
  ".kit-select-text, .kit-select-label";

// The labelled elements whose text is wider than their box, with both widths.
const cutOff = (page: TestPage["page"]) =>
  page.evaluate((selector) => {
    const cut: string[] = [];
    for (const el of document.querySelectorAll<HTMLElement>(selector)) {
      if (el.clientWidth === 0 || !el.textContent?.trim()) continue;
      if (el.scrollWidth > el.clientWidth + 1)
        cut.push(
          `${el.textContent.trim()} (${el.scrollWidth} > ${el.clientWidth})`,
        );
    }
    return cut;
  }, LABELLED);

describe("labels in every language", () => {
  it.each(["en", "zh", "de", "ja", "es"])(
    "%s: nothing in the list or the settings sections is cut off",
    async (lang) => {
      const history = makeHistory(30);
      const settings = { lang, theme: "dark" };
      open = await openPage(chromium(), "index.html", {
        commands: {
          ...history.commands,
          get_settings: () => ({ ...settings }),
          get_setting: ({ key }) => settings[key as "lang"] ?? null,
          ...settingsViewReads(30),
        },
        viewport: { width: 640, height: 400 },
      });
      const { page } = open;
      await expect
        .poll(() => page.locator(".tv-row").count())
        .toBeGreaterThan(0);
      // The page has taken the language it read.
      const count = DICTS[lang as Lang].get("stat.count")!.replace("{n}", "30");
      await expect
        .poll(() => page.locator(".tv-count").textContent())
        .toBe(count);
      const problems: string[] = (await cutOff(page)).map((c) => `list: ${c}`);
      // The row menu of a text entry with both submenus, one after the other.
      await page.locator(".tv-row").first().click({ button: "right" });
      problems.push(...(await cutOff(page)).map((c) => `menu: ${c}`));
      for (const sub of ["ai", "tags"]) {
        await page.locator(`.tv-menu-sub[data-sub="${sub}"]`).hover();
        await expect.poll(() => page.locator(".tv-submenu").count()).toBe(1);
        problems.push(...(await cutOff(page)).map((c) => `${sub} menu: ${c}`));
      }
      await page.keyboard.press("Escape");
      await expect.poll(() => page.locator(".tv-menu").count()).toBe(0);
      await open.emit("open-settings", null);
      await expect.poll(() => page.locator(".tv-settings").count()).toBe(1);
      const items = page.locator(".tv-set-nav-item");
      for (let i = 0; i < (await items.count()); i++) {
        await items.nth(i).click();
        const name = (await items.nth(i).textContent()) ?? String(i);
        problems.push(...(await cutOff(page)).map((c) => `${name}: ${c}`));
        const selects = page.locator(".kit-select-box");
        for (let j = 0; j < (await selects.count()); j++) {
          await selects.nth(j).click();
          await expect
            .poll(() => page.locator(".kit-select-list").count())
            .toBe(1);
          problems.push(
            ...(await cutOff(page)).map((c) => `${name} select: ${c}`),
          );
          await page.keyboard.press("Escape");
          await expect
            .poll(() => page.locator(".kit-select-list").count())
            .toBe(0);
        }
      }
      expect(problems).toEqual([]);
    },
  );
});
