import { afterEach, describe, expect, it } from "vitest";
import { openPage, PNG_2X1, useChromium, type TestPage } from "./harness";
import { makeHistory, PICTURE } from "./main_history";

const chromium = useChromium();
let open: TestPage | undefined;
afterEach(async () => {
  await open?.close();
  open = undefined;
});

async function openMain(pinEvery?: number) {
  const history = makeHistory(10_000, Date.now(), pinEvery);
  open = await openPage(chromium(), "index.html", {
    commands: history.commands,
    viewport: { width: 800, height: 640 },
  });
  await expect
    .poll(() => open!.page.locator(".tv-row").count())
    .toBeGreaterThan(0);
  return { ...history, open };
}

const rowIds = (page: TestPage["page"]) =>
  page
    .locator(".tv-row")
    .evaluateAll((rows) => rows.map((r) => Number(r.getAttribute("data-id"))));

// How far the row sits below the top of the list's viewport, in pixels.
async function topInList(
  page: TestPage["page"],
  row: ReturnType<TestPage["page"]["locator"]>,
) {
  const at = await row.boundingBox();
  const box = await page.locator(".tv-list").boundingBox();
  return Math.round(at!.y - box!.y);
}

describe("main page in Chromium, 10,000 entries", () => {
  it("builds the pinned block and only the history rows near the viewport", async () => {
    const { open } = await openMain();
    const { page } = open;
    expect(await page.locator(".tv-count").textContent()).toBe("10000 clips");
    // Eight pinned, then a window of 640 px of rows plus six on each side at most.
    const built = await page.locator(".tv-history .tv-row").count();
    expect(built).toBeGreaterThan(0);
    expect(built).toBeLessThanOrEqual(Math.ceil(640 / 62) + 13);
    expect(await page.locator(".tv-row.is-current").count()).toBe(1);
    await page
      .locator(".tv-list")
      .evaluate((list) => (list.scrollTop = list.scrollHeight));
    await expect.poll(() => rowIds(page)).toContain(1);
    expect(open.problems).toEqual([]);
  });

  it("narrows the list as the query is typed and Enter pastes the top match", async () => {
    const { open } = await openMain();
    const { page } = open;
    await page.locator(".tv-search-field").fill("number 99");
    // 99, 990-999 and 9900-9999 minus the pinned and picture entries among them
    await expect.poll(() => rowIds(page).then((ids) => ids[0])).toBe(9999);
    expect(await page.locator(".tv-count").textContent()).toBe("10000 clips");
    await page.keyboard.press("Enter");
    await open.waitForCall("shell:window_hide");
    expect(open.callsOf("paste_clip")).toEqual([
      { id: 9999, mode: "original" },
    ]);
  });

  it.each([
    { keys: "Shift+Enter", mode: "text" },
    { keys: "Control+Enter", mode: "image" },
  ])(
    "$keys in the search field pastes in mode $mode",
    async ({ keys, mode }) => {
      const { open } = await openMain();
      await open.page.locator(".tv-search-field").fill("number 9998:");
      await expect.poll(() => rowIds(open.page)).toEqual([9998]);
      await open.page.keyboard.press(keys);
      await open.waitForCall("paste_clip");
      expect(open.callsOf("paste_clip")).toEqual([{ id: 9998, mode }]);
    },
  );

  it("Control+click builds a selection that the bar copies in its order", async () => {
    const { open } = await openMain();
    const { page } = open;
    await page
      .locator('.tv-row[data-id="9999"]')
      .click({ modifiers: ["Control"] });
    await page
      .locator('.tv-row[data-id="9997"]')
      .click({ modifiers: ["Control"] });
    await expect
      .poll(() => page.locator(".tv-selbar-count").textContent())
      .toBe("2 selected");
    expect(await page.locator(".tv-row.is-selected").count()).toBe(2);
    await page
      .locator(".tv-selbar")
      .getByRole("button", { name: "Copy", exact: true })
      .click();
    await open.waitForCall("copy_selected");
    expect(open.callsOf("copy_selected")).toEqual([{ ids: [9999, 9997] }]);
    await expect.poll(() => page.locator(".tv-selbar").count()).toBe(0);
  });

  it("pins and deletes an entry through its context menu", async () => {
    const { open, entries } = await openMain();
    const { page } = open;
    const row = page.locator('.tv-row[data-id="9999"]');
    await row.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Pin" }).click();
    await open.waitForCall("toggle_pin");
    expect(open.callsOf("toggle_pin")).toEqual([{ id: 9999, pinned: true }]);
    await expect.poll(() => row.locator(".tv-flag").count()).toBe(1);

    await row.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "OK" }).click();
    await open.waitForCall("delete_clip");
    expect(open.callsOf("delete_clip")).toEqual([{ id: 9999 }]);
    await expect.poll(() => row.count()).toBe(0);
    expect(entries.some((e) => e.id === 9999)).toBe(false);
    expect(open.problems).toEqual([]);
  });

  it("pins and tags the current entry with the keyboard alone", async () => {
    const { open } = await openMain();
    const { page } = open;
    await page.locator(".tv-search-field").fill("number 9998:");
    await expect.poll(() => rowIds(page)).toEqual([9998]);
    await page.keyboard.press("ContextMenu");
    await expect.poll(() => page.locator(".tv-menu").count()).toBe(1);
    await page.keyboard.press("Tab"); // from Copy to Pin
    await page.keyboard.press("Enter");
    await open.waitForCall("toggle_pin");
    expect(open.callsOf("toggle_pin")).toEqual([{ id: 9998, pinned: true }]);
    // The menu closes once the pin is answered; a key pressed before that
    // would still work the menu's own items.
    await expect.poll(() => page.locator(".tv-menu").count()).toBe(0);

    await page.keyboard.press("Shift+F10");
    await expect.poll(() => page.locator(".tv-menu").count()).toBe(1);
    // Past Copy, Unpin and the model actions to Tags, whose submenu opens on
    // the focus, and on to its first tag. Each Tab waits until the focus has
    // moved, so a busy machine cannot run the keys ahead of the menu.
    const focused = () =>
      page.evaluate(() => document.activeElement?.textContent ?? "");
    // The menu takes the focus onto its first item once it is drawn.
    await expect.poll(focused).toBe("Copy");
    for (let i = 0; i < 8 && (await focused()) !== "work"; i++) {
      const before = await focused();
      await page.keyboard.press("Tab");
      await expect.poll(focused).not.toBe(before);
      // The submenu of Tags appears a moment after Tags takes the focus.
      const onTags = await page.evaluate(
        () => !!document.activeElement?.closest('[data-sub="tags"]'),
      );
      if (onTags)
        await expect
          .poll(() => page.locator(".tv-submenu-tags").count())
          .toBe(1);
    }
    expect(await focused()).toBe("work");
    await page.keyboard.press("Enter");
    await open.waitForCall("set_clip_tags");
    expect(open.callsOf("set_clip_tags")).toEqual([
      { clipId: 9998, tagIds: [1] },
    ]);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".tv-menu").count()).toBe(0);
    expect(open.problems).toEqual([]);
  });

  it("a clicked entry is the target of the next key before its detail arrives", async () => {
    const history = makeHistory(50);
    let release = () => {};
    const held = new Promise<void>((go) => (release = go));
    const detail = history.commands.get_clip_detail;
    open = await openPage(chromium(), "index.html", {
      commands: {
        ...history.commands,
        get_clip_detail: async (args, call) => {
          if (args.id === 48) await held;
          return detail(args, call);
        },
      },
      viewport: { width: 800, height: 640 },
    });
    const { page } = open;
    await page.locator('.tv-row[data-id="49"]').click();
    await expect
      .poll(() => page.locator(".tv-panel-text").textContent())
      .toContain("number 49:");
    // Counted before the click: a count poll can land between the click and
    // the wait, after the detail call the wait is looking for.
    const from = open.calls.length;
    await page.locator('.tv-row[data-id="48"]').click();
    expect((await open.waitForCall("get_clip_detail", from)).args).toEqual({
      id: 48,
    });
    await page.keyboard.press("Delete");
    await expect.poll(() => page.getByRole("dialog").count()).toBe(1);
    await page.keyboard.press("Enter");
    await open.waitForCall("delete_clip");
    release();
    expect(open.callsOf("delete_clip")).toEqual([{ id: 48 }]);
    expect(open.callsOf("paste_clip")).toEqual([]);
  });

  it("Control+C with text selected in the detail panel copies the selection", async () => {
    const { open } = await openMain();
    const { page } = open;
    await page.locator('.tv-row[data-id="9998"]').click();
    const text = page.locator(".tv-panel-text");
    await expect.poll(() => text.count()).toBe(1);
    // The first word selected with the mouse, as a user does.
    const box = (await text.boundingBox())!;
    await page.mouse.move(box.x + 1, box.y + 8);
    await page.mouse.down();
    await page.mouse.move(box.x + 40, box.y + 8, { steps: 4 });
    await page.mouse.up();
    const selected = await page.evaluate(() => String(window.getSelection()));
    expect(selected.length).toBeGreaterThan(0);
    await page.evaluate(() => {
      document.addEventListener("copy", () => {
        (window as unknown as { copied: string }).copied = String(
          window.getSelection(),
        );
      });
    });
    const before = (await open.posted()).length;
    await page.keyboard.press("Control+c");
    expect((await open.posted()).slice(before)).not.toContain("copy_selected");
    expect(
      await page.evaluate(
        () => (window as unknown as { copied?: string }).copied,
      ),
    ).toBe(selected);
  });

  it("a 1 MB text's detail draws its head at once and the rest as the panel is scrolled", async () => {
    const history = makeHistory(10_000);
    const line = (i: number) =>
      `line ${i} lorem ipsum dolor sit amet, consectetur adipiscing elit\n`;
    const long = Array.from({ length: 16_000 }, (_, i) => line(i)).join("");
    const detail = history.commands.get_clip_detail;
    history.commands.get_clip_detail = (args, call) => {
      const found = detail(args, call) as Record<string, unknown> | null;
      return found && { ...found, clip_type: "text", text: long };
    };
    open = await openPage(chromium(), "index.html", {
      commands: history.commands,
      viewport: { width: 800, height: 640 },
    });
    const { page } = open;
    await page.locator('.tv-row[data-id="9998"]').click();
    const text = page.locator(".tv-panel-text");
    await expect.poll(() => text.count()).toBe(1);
    const drawn = () => text.evaluate((el) => el.textContent!.length);
    expect(await drawn()).toBeLessThan(long.length / 10);
    await expect
      .poll(
        async () => {
          await page
            .locator(".tv-panel-body")
            .evaluate((body) => void (body.scrollTop = body.scrollHeight));
          return drawn();
        },
        { timeout: 60_000 },
      )
      .toBe(long.length);
    expect(await text.evaluate((el) => el.textContent)).toBe(long);
    // Control+C copies the whole entry through the core, as the paste does.
    await page.keyboard.press("Control+c");
    await open.waitForCall("copy_selected");
    expect(open.callsOf("copy_selected")).toEqual([{ ids: [9998] }]);
  });

  it("a tooltip shows beside its control, over neither it nor the open tag filter", async () => {
    const { open } = await openMain();
    const { page } = open;
    // Every tip the page shows, in order.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { tips: string[] }).tips = seen;
      new MutationObserver(() => {
        const tip = document.querySelector(".tv-tip");
        if (tip?.textContent && seen.at(-1) !== tip.textContent)
          seen.push(tip.textContent);
      }).observe(document.body, { childList: true, subtree: true });
    });
    const overlap = async (a: string, b: string) => {
      const [x, y] = [
        (await page.locator(a).boundingBox())!,
        (await page.locator(b).boundingBox())!,
      ];
      return (
        x.x < y.x + y.width &&
        y.x < x.x + x.width &&
        x.y < y.y + y.height &&
        y.y < x.y + x.height
      );
    };
    const tip = page.locator(".tv-tip");
    await page.locator(".tv-gear").hover();
    await expect.poll(() => tip.textContent()).toBe("Settings");
    await expect.poll(() => tip.evaluate((el) => el.style.visibility)).toBe("");
    expect(await overlap(".tv-tip", ".tv-gear")).toBe(false);

    // A click takes the tip away; the open panel's button shows none.
    await page.locator(".tv-filter-btn").click();
    await expect.poll(() => tip.count()).toBe(0);
    await page.locator(".tv-filter-btn").hover({ position: { x: 5, y: 5 } });
    await page.locator(".tv-gear").hover();
    await expect.poll(() => tip.textContent()).toBe("Settings");
    expect(await overlap(".tv-tip", ".tv-filter-panel")).toBe(false);
    expect(await overlap(".tv-tip", ".tv-gear")).toBe(false);
    expect(
      await page.evaluate(() => (window as unknown as { tips: string[] }).tips),
    ).not.toContain("Filter by tags (multi)");
  });

  it("Down keys keep the current history row at the top of the viewport", async () => {
    const { open } = await openMain();
    const { page } = open;
    await page.locator('.tv-row[data-id="9999"]').click();
    for (let i = 0; i < 8; i++) await page.keyboard.press("ArrowDown");
    // History position 8 below the eight pinned entries.
    const current = page.locator(".tv-row.is-current");
    await expect.poll(() => current.getAttribute("data-id")).toBe("9991");
    const list = page.locator(".tv-list");
    await expect.poll(() => topInList(page, current)).toBe(0);
    // Six rows above the viewport and six below it are built, no more.
    const height = await list.evaluate((l) => l.clientHeight);
    const end = Math.ceil((8 * 62 + height) / 62) + 6;
    const built = await page
      .locator(".tv-history .tv-row")
      .evaluateAll((rows) =>
        rows.map((r) => Number(r.getAttribute("data-id"))),
      );
    expect(built[0]).toBe(9999 - 2);
    expect(built).toHaveLength(end - 2);
  });

  it("Down keys bring a pinned row below the first view to the top of the viewport", async () => {
    // A hundred pins: every hundredth entry.
    const { open } = await openMain(100);
    const { page } = open;
    expect(await page.locator(".tv-pinned .tv-row").count()).toBe(100);
    await page.locator('.tv-row[data-id="10000"]').click();
    for (let i = 0; i < 20; i++) await page.keyboard.press("ArrowDown");
    // The twenty-first pin.
    const current = page.locator(".tv-row.is-current");
    await expect.poll(() => current.getAttribute("data-id")).toBe("8000");
    const list = page.locator(".tv-list");
    await expect.poll(() => topInList(page, current)).toBe(0);
    // Up again to the second pin: it shows with the list at its top, so the
    // list goes back there, section title and all.
    for (let i = 0; i < 19; i++) await page.keyboard.press("ArrowUp");
    await expect.poll(() => current.getAttribute("data-id")).toBe("9900");
    await expect.poll(() => list.evaluate((l) => l.scrollTop)).toBe(0);
  });

  it("shows a picture entry's image in the detail panel through the picture scheme", async () => {
    const { open } = await openMain();
    const { page } = open;
    const asked: string[] = [];
    await page.route(/^tavrin-file:/, (route) => {
      asked.push(route.request().url());
      return route.fulfill({
        status: 200,
        contentType: "image/png",
        body: PNG_2X1,
      });
    });
    await page.locator('.tv-row[data-id="10000"]').click();
    const img = page.locator(".tv-panel-img");
    await expect
      .poll(() => img.evaluate((i: HTMLImageElement) => i.naturalWidth))
      .toBe(2);
    expect(asked).toEqual([
      "tavrin-file://localhost" +
        PICTURE.split("/").map(encodeURIComponent).join("/"),
    ]);
    expect(open.problems).toEqual([]);
  });
});
