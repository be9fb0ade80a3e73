// The main page in headless Chromium at 10,000 entries: from the get_clips
// answer to the first painted list, one keystroke in the search field to the
// next frame, one scroll step to the next frame, a click on a row whose entry
// is a 1 MB text to its detail painted. Medians in milliseconds.
import { it } from "vitest";
import { openPage, useChromium } from "../tests/browser/harness";
import { makeHistory } from "../tests/browser/main_history";

const chromium = useChromium();
const LOADS = 15;
const KEYS = 40;
const SCROLLS = 60;
const DETAILS = 5;

// A text of 1 MB in lines of words, as a log or a dump copied whole, with an
// address and a number that masking rewrites.
const LONG_TEXT = (() => {
  const lines: string[] = [];
  let size = 0;
  for (let i = 0; size < 1 << 20; i++) {
    const line = `${String(i).padStart(6, "0")} ann.lee@example.org 13812345678 lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor\n`;
    lines.push(line);
    size += line.length;
  }
  return lines.join("");
})();

// In the page before its scripts: when the answer of get_clips arrived, and a
// helper that resolves once the frame after now has been produced.
const PROBE = `(() => {
  const channel = window.webkit.messageHandlers.tavrin;
  const post = channel.postMessage;
  channel.postMessage = (message) => post(message).then((reply) => {
    if (message.cmd === "get_clips") window.__answered = performance.now();
    if (message.cmd === "get_clip_detail") window.__detailAnswered = performance.now();
    return reply;
  });
  window.__nextFrame = () =>
    new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
})();`;

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2
    ? s[(s.length - 1) / 2]
    : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function openMain() {
  const { commands } = makeHistory(10_000);
  const detail = commands.get_clip_detail;
  commands.get_clip_detail = (args, call) => {
    const found = detail(args, call) as Record<string, unknown> | null;
    return found && { ...found, clip_type: "text", text: LONG_TEXT };
  };
  const open = await openPage(chromium(), "index.html", {
    commands,
    viewport: { width: 800, height: 640 },
  });
  // The probe goes in before the page's own scripts of the next load.
  await open.page.addInitScript(PROBE);
  await open.page.reload();
  return open;
}

it("main page at 10,000 entries", async () => {
  const firstPaint: number[] = [];
  for (let i = 0; i < LOADS; i++) {
    const open = await openMain();
    firstPaint.push(
      await open.page.evaluate(async () => {
        const w = window as unknown as {
          __answered?: number;
          __nextFrame(): Promise<void>;
        };
        while (!document.querySelector(".tv-history .tv-row")) {
          await new Promise((r) => requestAnimationFrame(r));
        }
        await w.__nextFrame();
        return performance.now() - (w.__answered ?? NaN);
      }),
    );
    if (i < LOADS - 1) await open.close();
    else {
      const { page } = open;
      await page.locator(".tv-search-field").focus();
      // Work: from the event to the new list laid out (script, render, style,
      // layout). Frame: to the frame after it, which adds the wait for the display.
      const keyWork: number[] = [];
      const keyFrame: number[] = [];
      const text = "number 12";
      for (let k = 0; k < KEYS; k++) {
        const at = k % (text.length + 1);
        const key = at === text.length ? "Backspace" : text[at];
        const timed = page.evaluate(
          () =>
            new Promise<[number, number]>((done) => {
              const w = window as unknown as { __nextFrame(): Promise<void> };
              const onKey = () => {
                const t0 = performance.now();
                let work = 0;
                // After the field's own handler: queued behind the page's render.
                const onInput = () =>
                  void Promise.resolve().then(() => {
                    void document
                      .querySelector(".tv-list")
                      ?.getBoundingClientRect();
                    work = performance.now() - t0;
                  });
                addEventListener("input", onInput, { once: true });
                void w
                  .__nextFrame()
                  .then(() => done([work, performance.now() - t0]));
              };
              addEventListener("keydown", onKey, { once: true, capture: true });
            }),
        );
        await page.waitForTimeout(30);
        await page.keyboard.press(key === " " ? "Space" : key);
        const [work, frame] = await timed;
        keyWork.push(work);
        keyFrame.push(frame);
      }
      await page.locator(".tv-search-field").fill("");
      await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
      const [scrollWork, scrollFrame] = await page.evaluate(async (steps) => {
        const w = window as unknown as { __nextFrame(): Promise<void> };
        const list = document.querySelector(".tv-list") as HTMLElement;
        const work: number[] = [];
        const frame: number[] = [];
        for (let s = 0; s < steps; s++) {
          await w.__nextFrame();
          const t0 = performance.now();
          let seen = 0;
          // Listening after the page: queued behind its render of the new window.
          const onScroll = () => {
            seen = performance.now();
            void Promise.resolve().then(() => {
              void list.lastElementChild?.getBoundingClientRect();
              work.push(performance.now() - seen);
            });
          };
          list.addEventListener("scroll", onScroll, { once: true });
          list.scrollTop += 124;
          await w.__nextFrame();
          await w.__nextFrame();
          frame.push((seen || performance.now()) - t0);
        }
        return [work, frame];
      }, SCROLLS);
      const [details, detailsFromAnswer] = await page.evaluate(
        async (clicks) => {
          const w = window as unknown as {
            __detailAnswered?: number;
            __nextFrame(): Promise<void>;
          };
          const rows = [
            ...document.querySelectorAll<HTMLElement>(".tv-history .tv-row"),
          ];
          const took: number[] = [];
          const fromAnswer: number[] = [];
          for (let i = 0; i < clicks; i++) {
            const row = rows[i + 1];
            const t0 = performance.now();
            row.click();
            while (
              !document.querySelector(".tv-panel-text") ||
              document.querySelector<HTMLElement>(".tv-row.is-active")?.dataset
                .id !== row.dataset.id
            )
              await new Promise((r) => requestAnimationFrame(r));
            await w.__nextFrame();
            took.push(performance.now() - t0);
            fromAnswer.push(performance.now() - (w.__detailAnswered ?? NaN));
          }
          return [took, fromAnswer];
        },
        DETAILS,
      );
      console.log(
        [
          `main page, 10000 entries, headless Chromium (medians):`,
          `  get_clips answer to first painted list: ${median(firstPaint).toFixed(1)} ms (goal < 150)`,
          `  keystroke in the search field: ${median(keyWork).toFixed(1)} ms of work, ` +
            `${median(keyFrame).toFixed(1)} ms to the next frame (goal < 16)`,
          `  scroll step: ${median(scrollWork).toFixed(1)} ms of work ` +
            `(${scrollFrame.length} steps; goal < 8)`,
          `  click to a 1 MB text's detail painted: ${median(details).toFixed(1)} ms, ` +
            `${median(detailsFromAnswer).toFixed(1)} ms from its answer ` +
            `(${details.length} clicks; goal < 100)`,
        ].join("\n"),
      );
      await open.close();
    }
  }
});
