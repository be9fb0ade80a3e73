// What a screen reader finds on the main page, in each of the five languages:
// Chromium's own accessibility tree (as it hands it to assistive technology)
// of every face of the page, where every control must have a name, and the
// names must be the page's language.
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { DICTS, LANGS, type Lang } from "../../ui/src/texts";
import {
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

interface AxNode {
  role: string;
  name: string;
  description: string;
  // aria-selected, aria-checked, aria-modal ... as Chromium computed them
  props: Record<string, unknown>;
}

// Roles a user acts on or moves through; each must carry a name.
const NAMED_ROLES = new Set([
  "button",
  "checkbox",
  "combobox",
  "dialog",
  "alertdialog",
  "link",
  "listbox",
  "menu",
  "menuitem",
  "menuitemcheckbox",
  "navigation",
  "option",
  "radio",
  "searchbox",
  "spinbutton",
  "switch",
  "textbox",
  "toolbar",
]);

async function axTree(page: Page): Promise<AxNode[]> {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = (await cdp.send("Accessibility.getFullAXTree")) as {
      nodes: {
        ignored: boolean;
        role?: { value: string };
        name?: { value: string };
        description?: { value: string };
        properties?: { name: string; value: { value: unknown } }[];
      }[];
    };
    return nodes
      .filter((n) => !n.ignored && n.role)
      .map((n) => ({
        role: String(n.role!.value),
        name: String(n.name?.value ?? "").trim(),
        description: String(n.description?.value ?? "").trim(),
        props: Object.fromEntries(
          (n.properties ?? []).map((p) => [p.name, p.value.value]),
        ),
      }));
  } finally {
    await cdp.detach();
  }
}

// Every English text that the language translates differently: met in a
// control's name, it is English left in a page of another language.
function englishOnly(lang: Lang): Set<string> {
  const left = new Set<string>();
  if (lang === "en") return left;
  for (const [key, text] of DICTS.en) {
    if (DICTS[lang].get(key) !== text) left.add(text);
  }
  return left;
}

// The controls of this face of the page, checked for a name in `lang`.
async function namedControls(page: Page, lang: Lang, face: string) {
  const nodes = (await axTree(page)).filter((n) => NAMED_ROLES.has(n.role));
  const english = englishOnly(lang);
  const unnamed = nodes.filter((n) => n.name === "").map((n) => n.role);
  expect(unnamed, `${lang} ${face}: controls without a name`).toEqual([]);
  const leftover = nodes.filter((n) => english.has(n.name));
  expect(
    leftover.map((n) => `${n.role} ${n.name}`),
    `${lang} ${face}: English names`,
  ).toEqual([]);
  return nodes;
}

const TYPE_KEYS: Record<string, string> = {
  text: "type.text",
  files: "type.files",
  image: "type.image",
  rich: "type.rich",
};

const find = (nodes: AxNode[], role: string, name: string) =>
  nodes.filter((n) => n.role === role && n.name === name);

function makeCore(lang: Lang) {
  // The newest entry is pinned, so the first row carries the flag.
  const history = makeHistory(40, Date.now(), 40);
  const settings: Record<string, string> = {
    lang,
    theme: "dark",
    mask_sensitive: "true",
  };
  const commands = {
    ...history.commands,
    get_settings: () => ({ ...settings }),
    get_setting: ({ key }: Args) => settings[String(key)] ?? null,
    set_setting: ({ key, value }: Args) => {
      settings[String(key)] = String(value);
      return null;
    },
    get_stats: () => ({
      total: 40,
      day: 4,
      week: 12,
      top_apps: [["Firefox", 9]],
      db_bytes: 1048576,
      images_bytes: 0,
    }),
    get_autostart: () => false,
    get_data_dir: () => "/home/ann/.local/share/com.tavrin.app",
    sync_status: syncOff,
    sync_history: () => [],
    "shell:app_version": () => "0.1.1",
    "shell:about_links": () => ({ terms: "", privacy: "", supportEmail: "" }),
    "shell:updater_check": () => null,
  };
  return { ...history, commands };
}

describe.each(LANGS.map((lang) => ({ lang })))(
  "accessible names in $lang",
  ({ lang }) => {
    const t = (key: string, params: Record<string, string | number> = {}) => {
      let text = DICTS[lang].get(key) ?? key;
      for (const [k, v] of Object.entries(params))
        text = text.split(`{${k}}`).join(String(v));
      return text;
    };

    async function openMain() {
      const core = makeCore(lang);
      open = await openPage(chromium(), "index.html", {
        commands: core.commands,
        viewport: { width: 820, height: 640 },
      });
      const { page } = open;
      // The language is set once the start-up reads are answered.
      await expect
        .poll(() =>
          page.locator(".tv-search-field").getAttribute("placeholder"),
        )
        .toBe(t("search.ph"));
      await expect
        .poll(() => page.locator(".tv-row").count())
        .toBeGreaterThan(0);
      return { core, page };
    }

    it("names the list view, its rows, menu, filter, selection and dialog", async () => {
      const { core, page } = await openMain();
      const first = core.entries[0];

      let nodes = await namedControls(page, lang, "list");
      expect(
        find(nodes, "textbox", t("search.ph")).length +
          find(nodes, "combobox", t("search.ph")).length,
      ).toBe(1);
      expect(find(nodes, "button", t("gear.title"))).toHaveLength(1);
      expect(find(nodes, "button", t("sel.filter"))).toHaveLength(1);
      expect(find(nodes, "listbox", t("a11y.list"))).toHaveLength(1);
      const options = nodes.filter((n) => n.role === "option");
      expect(options[0].name).toContain(first.preview.trim());
      expect(options[0].name).toContain(t(TYPE_KEYS[first.clip_type]));
      // The current row at start, the newest entry below the pins, is the selected option.
      const selected = options.filter((o) => o.props.selected === true);
      expect(selected).toHaveLength(1);
      const newest = core.entries.find((e) => !e.pinned)!;
      expect(selected[0].name).toContain(newest.preview.trim());
      // Its description reads the age and the flag apart.
      expect(options[0].description).toMatch(
        new RegExp(`, ${t("flag.pinned")}$`),
      );

      // The detail panel of a clicked row, the tag filter's panel.
      await page.locator(`.tv-row[data-id="${core.entries[1].id}"]`).click();
      await expect.poll(() => page.locator(".tv-panel-text").count()).toBe(1);
      await page.locator(".tv-chip-add").click();
      await page.locator(".tv-filter-btn").click();
      nodes = await namedControls(page, lang, "detail and filter");
      expect(
        nodes.find((o) => o.role === "option" && o.props.selected === true)
          ?.name,
      ).toContain(core.entries[1].preview.trim());
      expect(find(nodes, "button", t("tag.addto"))).toHaveLength(1);
      // "Close" may also be the window's own button.
      expect(find(nodes, "button", t("panel.close")).length).toBeGreaterThan(0);
      expect(find(nodes, "checkbox", "work")).toHaveLength(1);
      await page.keyboard.press("Escape"); // the filter panel
      await page.keyboard.press("Escape"); // the tag picker
      await expect.poll(() => page.locator(".tv-picker").count()).toBe(0);

      // The context menu with its tags submenu.
      await page
        .locator(`.tv-row[data-id="${first.id}"]`)
        .click({ button: "right" });
      await page.locator('[data-sub="tags"]').hover();
      await expect.poll(() => page.locator(".tv-submenu-tags").count()).toBe(1);
      nodes = await namedControls(page, lang, "context menu");
      expect(find(nodes, "menu", t("a11y.menu"))).toHaveLength(1);
      expect(find(nodes, "menuitem", t("menu.copy"))).toHaveLength(1);
      expect(find(nodes, "menuitem", t("menu.del"))).toHaveLength(1);
      await page.keyboard.press("Escape");
      await expect.poll(() => page.locator(".tv-menu").count()).toBe(0);

      // The selection bar.
      await page
        .locator(`.tv-row[data-id="${first.id}"]`)
        .click({ modifiers: ["Control"] });
      await page
        .locator(`.tv-row[data-id="${core.entries[2].id}"]`)
        .click({ modifiers: ["Control"] });
      await expect.poll(() => page.locator(".tv-selbar").count()).toBe(1);
      nodes = await namedControls(page, lang, "selection bar");
      expect(find(nodes, "toolbar", t("selbar.count", { n: 2 }))).toHaveLength(
        1,
      );
      expect(find(nodes, "button", t("selbar.copy"))).toHaveLength(1);
      await page.locator(".tv-selbar .tv-btn").last().click();

      // The list takes the focus; the arrows move its selected option, which
      // the list names as its active one, and Delete asks in a dialog named
      // by its question, with the focus inside it.
      const list = page.locator('[role="listbox"]');
      await list.focus();
      await page.keyboard.press("ArrowDown");
      const active = () =>
        list.evaluate((box) => {
          const id = box.getAttribute("aria-activedescendant");
          const row = id ? document.getElementById(id) : null;
          return row?.getAttribute("aria-selected") === "true"
            ? Number(row.dataset.id)
            : null;
        });
      await expect.poll(active).toBe(core.entries[2].id);
      await page.keyboard.press("Delete");
      await expect.poll(() => page.locator(".tv-dialog").count()).toBe(1);
      nodes = await namedControls(page, lang, "confirm dialog");
      const dialog = find(nodes, "dialog", t("confirm.delclip"));
      expect(dialog).toHaveLength(1);
      expect(dialog[0].props.modal).toBe(true);
      expect(find(nodes, "button", t("dlg.ok"))).toHaveLength(1);
      expect(find(nodes, "button", t("dlg.cancel"))).toHaveLength(1);
      expect(
        await page.evaluate(
          () => !!document.activeElement?.closest('[role="dialog"]'),
        ),
      ).toBe(true);
      await page.keyboard.press("Escape");

      // A toast is spoken: its text lands in a live region.
      await page
        .locator(`.tv-row[data-id="${first.id}"]`)
        .click({ button: "right" });
      await page.locator(".tv-menu-item").first().click();
      await expect
        .poll(() =>
          page
            .locator('[aria-live="polite"], [role="status"], [role="alert"]')
            .allTextContents(),
        )
        .toContain(t("toast.copied"));
      expect(open!.problems).toEqual([]);
    });

    it("names the quick list's field and rows and the sequential-paste bar", async () => {
      // The quick list has English and Chinese texts of its own.
      const zh = lang === "zh";
      open = await openPage(chromium(), "quick-list.html", {
        commands: {
          get_settings: () => ({ lang, quick_list_count: "5" }),
          get_clips: () => makeHistory(5).entries,
          "shell:window_set_size": () => null,
        },
      });
      const first = makeHistory(5).entries[0];
      await expect.poll(() => open!.page.locator(".ql-row").count()).toBe(5);
      let nodes = await namedControls(
        open.page,
        zh ? "zh" : "en",
        "quick list",
      );
      expect(find(nodes, "textbox", zh ? "搜索" : "Search")).toHaveLength(1);
      expect(find(nodes, "listbox", zh ? "剪贴记录" : "Clips")).toHaveLength(1);
      const rows = nodes.filter((n) => n.role === "option");
      expect(rows).toHaveLength(5);
      expect(rows[0].name).toBe(
        `${first.preview.trim()} · ${zh ? "文本" : "Text"}`,
      );
      await open.close();

      open = await openPage(chromium(), "seq-bar.html", {
        commands: { get_settings: () => ({ lang }) },
      });
      await expect
        .poll(() => open!.page.locator(".sb-cancel").getAttribute("aria-label"))
        .toBe(t("seqbar.cancel"));
      nodes = await namedControls(open.page, lang, "sequential-paste bar");
      expect(find(nodes, "button", t("seqbar.cancel"))).toHaveLength(1);
    });

    it("names the settings navigation and every control of each section", async () => {
      const { page } = await openMain();
      await open!.emit("open-settings", null);
      await open!.waitForCall("get_data_dir");
      await expect.poll(() => page.locator(".tv-set-nav-item").count()).toBe(8);
      const sections = [
        "general",
        "sync",
        "ai",
        "records",
        "hotkeys",
        "tags",
        "data",
        "about",
      ];
      for (const [i, section] of sections.entries()) {
        await page.locator(".tv-set-nav-item").nth(i).click();
        await expect
          .poll(() => page.locator(".tv-set-nav-item.is-on").textContent())
          .toBe(t(`sec.${section}`));
        if (section === "tags") {
          // The recolour strip of the first tag.
          await page.locator(".tv-set-tag-dot").first().click();
          await expect
            .poll(() => page.locator(".tv-set-strip").count())
            .toBe(1);
        }
        const nodes = await namedControls(page, lang, `settings ${section}`);
        expect(find(nodes, "navigation", t("a11y.sections"))).toHaveLength(1);
        // The view's close button is told apart from the window's.
        const closers = await page
          .locator(".tv-settings-close, .tv-header button:last-child")
          .evaluateAll((buttons) =>
            buttons.map((b) => b.getAttribute("aria-label")),
          );
        expect(closers).toHaveLength(2);
        expect(new Set(closers).size).toBe(2);
      }
      expect(open!.problems).toEqual([]);
    });
  },
);
