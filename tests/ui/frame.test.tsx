import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@testing-library/preact";
import { Frame, mount } from "../../ui/src/frame";

afterEach(cleanup);

describe("Frame", () => {
  it("renders the themed frame of its window", () => {
    const { container } = render(<Frame name="quick-list" />);
    const frame = container.querySelector(".tv-frame");
    expect(frame?.getAttribute("data-window")).toBe("quick-list");
  });

  it("mounts into #app and does nothing without it", () => {
    document.body.innerHTML = '<div id="app"></div>';
    mount("main");
    expect(
      document.querySelector("#app .tv-frame")?.getAttribute("data-window"),
    ).toBe("main");
    document.body.innerHTML = "";
    mount("main");
    expect(document.querySelector(".tv-frame")).toBeNull();
  });
});
