import { fireEvent, render, screen } from "@testing-library/react";
import { Trash2 } from "lucide-react";
import { describe, expect, it, vi } from "vitest";
import { MoreMenu, Panel, SwitchRow } from "./widgets";

describe("MoreMenu", () => {
  it("closes before the chosen item's action runs", () => {
    let menuDuringAction: Element | null | undefined;
    render(
      <MoreMenu
        label="Lainnya"
        items={[{ text: "Hapus", icon: Trash2, bad: true, action: () => (menuDuringAction = screen.queryByRole("menu")) }]}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Lainnya" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Hapus" }));
    expect(menuDuringAction).toBeNull();
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["a press outside", () => fireEvent.pointerDown(document.body)],
    ["its button again", () => fireEvent.click(screen.getByRole("button", { name: "Lainnya" }))],
  ])("closes on %s without running anything", (_, close) => {
    const action = vi.fn();
    render(<MoreMenu label="Lainnya" items={[{ text: "Buka", action }]} />);
    fireEvent.click(screen.getByRole("button", { name: "Lainnya" }));
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.pointerDown(screen.getByRole("menuitem"));
    expect(screen.getByRole("menu")).toBeTruthy();
    close();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(action).not.toHaveBeenCalled();
  });
});

describe("SwitchRow", () => {
  it("calls its setter with the inverted value, unless disabled", () => {
    const set = vi.fn();
    const view = render(<SwitchRow label="Suara" on={true} set={set} />);
    const sw = screen.getByRole("switch", { name: "Suara" });
    expect(sw.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(sw);
    expect(set).toHaveBeenCalledWith(false);
    view.rerender(<SwitchRow label="Suara" on={false} set={set} disabled />);
    fireEvent.click(sw);
    expect(set).toHaveBeenCalledTimes(1);
  });
});

describe("Panel", () => {
  it("draws a heading row only when it has a title or an action", () => {
    const view = render(<Panel>body</Panel>);
    expect(view.container.querySelector("h2")).toBeNull();
    view.rerender(<Panel action={<button type="button">x</button>}>body</Panel>);
    expect(view.container.querySelector("section > div")).not.toBeNull();
    view.rerender(<Panel title="Aktivitas">body</Panel>);
    expect(screen.getByRole("heading", { level: 2, name: "Aktivitas" })).toBeTruthy();
  });
});
