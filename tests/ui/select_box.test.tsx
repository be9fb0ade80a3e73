import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { SelectBox, selectKey, type Option } from "../../ui/src/kit/select_box";

afterEach(cleanup);

// b and d are disabled.
const OPTIONS: Option[] = [
  { value: "a", label: "A" },
  { value: "b", label: "B", disabled: true },
  { value: "c", label: "C" },
  { value: "d", label: "D", disabled: true },
];

describe("selectKey", () => {
  it.each([
    // closed: the opening keys open on the current option, or the first enabled one
    ["ArrowDown", false, -1, "c", { kind: "open", active: 2 }],
    ["ArrowUp", false, -1, "c", { kind: "open", active: 2 }],
    ["Enter", false, -1, "zz", { kind: "open", active: 0 }],
    [" ", false, -1, "a", { kind: "open", active: 0 }],
    ["Escape", false, -1, "a", { kind: "none" }],
    ["x", false, -1, "a", { kind: "none" }],
    // open: moves skip disabled options and wrap around
    ["ArrowDown", true, 0, "a", { kind: "move", active: 2 }],
    ["ArrowDown", true, 2, "a", { kind: "move", active: 0 }],
    ["ArrowUp", true, 0, "a", { kind: "move", active: 2 }],
    ["Home", true, 2, "a", { kind: "move", active: 0 }],
    ["End", true, 0, "a", { kind: "move", active: 2 }],
    ["Enter", true, 2, "a", { kind: "choose", index: 2 }],
    [" ", true, 0, "a", { kind: "choose", index: 0 }],
    ["Enter", true, 1, "a", { kind: "none" }],
    ["Escape", true, 2, "a", { kind: "close", refocus: true }],
    ["Tab", true, 2, "a", { kind: "close", refocus: false, keepDefault: true }],
    ["q", true, 2, "a", { kind: "none" }],
  ] as const)(
    "%s (open %s, active %s, value %s)",
    (key, open, active, value, action) => {
      expect(selectKey(key, open, active, value, OPTIONS)).toEqual(action);
    },
  );

  it("does nothing when every option is disabled", () => {
    const none = OPTIONS.map((o) => ({ ...o, disabled: true }));
    expect(selectKey("ArrowDown", true, 0, "a", none)).toEqual({
      kind: "none",
    });
    expect(selectKey("End", true, 0, "a", none)).toEqual({ kind: "none" });
  });
});

function Harness({ onChange }: { onChange: (v: string) => void }) {
  const [value, setValue] = useState("a");
  return (
    <SelectBox
      value={value}
      options={OPTIONS}
      label="Letter"
      placeholder="Pick"
      onChange={(v) => {
        onChange(v);
        setValue(v);
      }}
    />
  );
}

describe("SelectBox", () => {
  it("opens by key, chooses the active option and gives the focus back", () => {
    const onChange = vi.fn();
    const { getByRole, queryByRole } = render(<Harness onChange={onChange} />);
    const box = getByRole("combobox");
    box.focus();
    fireEvent.keyDown(box, { key: "ArrowDown" });
    expect(getByRole("listbox")).toBeTruthy();
    fireEvent.keyDown(box, { key: "ArrowDown" });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(onChange).toHaveBeenCalledWith("c");
    expect(queryByRole("listbox")).toBeNull();
    expect(box.textContent).toBe("C");
    expect(document.activeElement).toBe(box);
  });

  it("chooses by pointer, ignores disabled options and closes on the veil", () => {
    const onChange = vi.fn();
    const { getByRole, getAllByRole, queryByRole, container } = render(
      <Harness onChange={onChange} />,
    );
    fireEvent.click(getByRole("combobox"));
    fireEvent.click(getAllByRole("option")[1]);
    expect(onChange).toHaveBeenCalledTimes(0);
    fireEvent.mouseDown(container.querySelector(".kit-select-veil")!);
    expect(queryByRole("listbox")).toBeNull();
    fireEvent.click(getByRole("combobox"));
    fireEvent.click(getAllByRole("option")[2]);
    expect(onChange).toHaveBeenCalledWith("c");
  });

  it("shows the placeholder for an unknown value and stays shut while disabled", () => {
    const { getByRole, queryByRole } = render(
      <SelectBox
        value="zz"
        options={OPTIONS}
        label="Letter"
        placeholder="Pick"
        disabled
        onChange={() => undefined}
      />,
    );
    const box = getByRole("combobox");
    expect(box.textContent).toBe("Pick");
    fireEvent.keyDown(box, { key: "ArrowDown" });
    fireEvent.click(box);
    expect(queryByRole("listbox")).toBeNull();
  });
});
