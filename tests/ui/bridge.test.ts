import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, listen, pictureUrl } from "../../ui/src/bridge";

function installChannel(reply: (message: unknown) => unknown) {
  const postMessage = vi.fn(async (message: unknown) => reply(message));
  window.webkit = { messageHandlers: { tavrin: { postMessage } } };
  return postMessage;
}

afterEach(() => {
  delete window.webkit;
});

describe("invoke", () => {
  it("posts the name with one argument object and resolves the answer", async () => {
    const post = installChannel(() => ({ ok: [1, 2] }));
    await expect(invoke("get_clips", { limit: 2 })).resolves.toEqual([1, 2]);
    await expect(invoke("get_clip_count")).resolves.toEqual([1, 2]);
    expect(post.mock.calls).toEqual([
      [{ cmd: "get_clips", args: { limit: 2 } }],
      [{ cmd: "get_clip_count", args: {} }],
    ]);
  });

  it("resolves null answers as null, not as a missing answer", async () => {
    installChannel(() => ({ ok: null }));
    await expect(
      invoke("set_setting", { key: "k", value: "v" }),
    ).resolves.toBeNull();
  });

  it("rejects with the error value itself, text or object", async () => {
    installChannel(() => ({ err: "Command nope not found" }));
    // @ts-expect-error a name outside the command map; the core still answers it
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
    const userError = { code: "seq.empty", detail: "队列为空" };
    installChannel(() => ({ err: userError }));
    await expect(invoke("seq_enqueue", { ids: [] })).rejects.toEqual(userError);
  });

  it("reads the envelope the shell sends as JSON text", async () => {
    installChannel(() => '{"ok":[{"id":1,"preview":"a"}]}');
    await expect(invoke("get_clips")).resolves.toEqual([
      { id: 1, preview: "a" },
    ]);
    installChannel(() => '{"err":{"code":"seq.empty","detail":"队列为空"}}');
    await expect(invoke("seq_enqueue", { ids: [] })).rejects.toEqual({
      code: "seq.empty",
      detail: "队列为空",
    });
    installChannel(() => '{"ok":null}');
    await expect(invoke("seq_clear")).resolves.toBeNull();
  });

  it.each([undefined, null, 5, "ok", '{"ok":', "[]", {}])(
    "rejects when the reply is %j",
    async (reply) => {
      installChannel(() => reply);
      await expect(invoke("get_clips")).rejects.toThrow(
        "no answer for get_clips",
      );
    },
  );

  it("rejects without a native channel", async () => {
    await expect(invoke("get_clips")).rejects.toThrow(
      "native bridge unavailable",
    );
  });

  it("takes the arguments of the command map and types its answer", () => {
    // Only compiled, never run: each marked line must fail to type-check.
    const misuse = () => {
      // @ts-expect-error an argument of the wrong type
      void invoke("get_clip_detail", { id: "7" });
      // @ts-expect-error a required argument left out
      void invoke("delete_clip");
      // @ts-expect-error an argument the command does not take
      void invoke("seq_clear", { ids: [] });
      // @ts-expect-error the count is a number
      const count: Promise<string> = invoke("get_clip_count");
      return count;
    };
    expect(misuse).toBeTypeOf("function");
  });
});

describe("listen", () => {
  it("delivers parsed payloads until the listener stops", () => {
    const seen: unknown[] = [];
    const stop = listen("seq-progress", (p) => seen.push(p));
    window.__tavrinEmit!(
      "seq-progress",
      '{"index":1,"total":3,"hotkey":"Ctrl+Alt+V"}',
    );
    window.__tavrinEmit!("other-event", "1");
    stop();
    window.__tavrinEmit!("seq-progress", '{"index":2}');
    expect(seen).toEqual([{ index: 1, total: 3, hotkey: "Ctrl+Alt+V" }]);
  });

  it("keeps delivering to the others when one listener throws or stops itself", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: string[] = [];
    listen("open-settings", () => {
      throw new Error("boom");
    });
    const stop = listen("open-settings", () => {
      seen.push("a");
      stop();
    });
    listen("open-settings", () => seen.push("b"));
    window.__tavrinEmit!("open-settings", "null");
    window.__tavrinEmit!("open-settings", "null");
    expect(seen).toEqual(["a", "b", "b"]);
    expect(errors).toHaveBeenCalled();
    errors.mockRestore();
  });

  it("drops a payload that is not JSON", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const seen: unknown[] = [];
    listen("tray-lang-changed", (p) => seen.push(p));
    window.__tavrinEmit!("tray-lang-changed", "{broken");
    expect(seen).toEqual([]);
    warn.mockRestore();
  });
});

describe("pictureUrl", () => {
  it("keeps the folder separators and escapes everything inside a name", () => {
    expect(
      pictureUrl("/home/a b/.local/share/com.tavrin.app/images/1700_thumb.png"),
    ).toBe(
      "tavrin-file://localhost/home/a%20b/.local/share/com.tavrin.app/images/1700_thumb.png",
    );
    expect(pictureUrl("/x/%2F?#.png")).toBe(
      "tavrin-file://localhost/x/%252F%3F%23.png",
    );
  });
});
