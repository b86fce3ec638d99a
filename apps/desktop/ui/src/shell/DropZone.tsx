import { useEffect, useRef, useState, type DragEvent, type ReactNode } from "react";
import { DRAG_EVENT, type DragDetail } from "../backend";
import { DropOutline } from "../ui/widgets";
import { DraggingCtx, useApp } from "./context";

const carriesFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");

/**
 * Wraps the layout: follows the webview's drags (the window event the
 * Backend dispatches) and the page's own file drags, shows the outline
 * while files are over the window, and opens the send page after a drop.
 */
export function DropZone({ children }: { children: ReactNode }) {
  const { b, go, run } = useApp();
  const [dragging, setDragging] = useState(false);
  const depth = useRef(0);
  const goRef = useRef(go);
  goRef.current = go;

  useEffect(() => {
    const onDrag = (e: Event) => {
      const detail = (e as CustomEvent<DragDetail>).detail;
      setDragging(detail === "over");
      if (detail === "drop") goRef.current("send");
    };
    window.addEventListener(DRAG_EVENT, onDrag);
    return () => window.removeEventListener(DRAG_EVENT, onDrag);
  }, []);

  return (
    <DraggingCtx.Provider value={dragging}>
      <div
        onDragEnter={(e) => {
          if (!carriesFiles(e)) return;
          e.preventDefault();
          depth.current += 1;
          setDragging(true);
        }}
        onDragOver={(e) => {
          if (!carriesFiles(e)) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = "copy";
        }}
        onDragLeave={(e) => {
          if (!carriesFiles(e)) return;
          depth.current -= 1;
          if (depth.current <= 0) {
            depth.current = 0;
            setDragging(false);
          }
        }}
        onDrop={(e) => {
          if (!carriesFiles(e)) return;
          e.preventDefault();
          depth.current = 0;
          setDragging(false);
          run(b.addDropped(e.dataTransfer));
          go("send");
        }}
      >
        {children}
      </div>
      {dragging && <DropOutline />}
    </DraggingCtx.Provider>
  );
}
