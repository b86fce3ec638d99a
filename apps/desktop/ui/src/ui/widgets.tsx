// Widgets every screen shares. Their look is ours; their behaviour (roles,
// labels, what closes when) is what the screens rely on.
import {
  AppWindow,
  Ellipsis,
  File,
  FileArchive,
  FileAudio,
  FileImage,
  FileText,
  FileVideo,
  Files,
  Folder,
  Globe,
  Laptop,
  LoaderCircle,
  Monitor,
  Package,
  Search,
  Smartphone,
  Tablet,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { fileCategory } from "../format";

export function Panel({
  title,
  action,
  children,
  className = "",
}: {
  title?: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <section className={`panel p-5 ${className}`}>
      {(title !== undefined || action !== undefined) && (
        <div className="mb-3 flex items-center justify-between gap-3">
          {title !== undefined && <h2 className="text-lg font-bold">{title}</h2>}
          {action !== undefined && <div className="ml-auto flex items-center gap-2">{action}</div>}
        </div>
      )}
      {children}
    </section>
  );
}

export function EmptyState({
  icon: Icon,
  title,
  hint,
  action,
}: {
  icon: LucideIcon;
  title: string;
  hint: string;
  action?: ReactNode;
}) {
  return (
    <div className="flex flex-col items-center gap-2 px-4 py-8 text-center">
      <Icon aria-hidden className="h-10 w-10 text-soft" />
      <p className="font-bold">{title}</p>
      <p className="max-w-sm text-sm text-soft">{hint}</p>
      {action !== undefined && <div className="mt-2 flex flex-wrap justify-center gap-2">{action}</div>}
    </div>
  );
}

export interface MenuItem {
  text: string;
  icon?: LucideIcon;
  action: () => void;
  bad?: boolean;
}

export function MoreMenu({ label, items }: { label: string; items: MenuItem[] }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!open) return;
    // The focus goes back to the menu's button, not to the page's start.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      setOpen(false);
      button.current?.focus();
    };
    const onPointer = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onPointer);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("pointerdown", onPointer);
    };
  }, [open]);
  return (
    <div ref={box} className="relative">
      <button
        ref={button}
        type="button"
        className="icon-btn"
        aria-label={label}
        title={label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Ellipsis aria-hidden className="h-5 w-5" />
      </button>
      {open && (
        <div role="menu" className="menu absolute right-0 z-30 mt-1 p-1.5">
          {items.map((item) => (
            <button
              key={item.text}
              type="button"
              role="menuitem"
              className={`flex w-full items-center gap-2.5 rounded-[10px] px-3 py-2 text-left text-sm font-semibold hover:bg-sunk ${
                item.bad ? "text-bad" : ""
              }`}
              onClick={() => {
                // The menu is gone from the page before the action runs, so a
                // dialog the action opens takes the focus.
                flushSync(() => setOpen(false));
                item.action();
              }}
            >
              {item.icon && <item.icon aria-hidden className="h-4 w-4" />}
              {item.text}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function SwitchRow({
  label,
  hint,
  on,
  set,
  disabled = false,
}: {
  label: ReactNode;
  hint?: ReactNode;
  on: boolean;
  set: (on: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      disabled={disabled}
      onClick={() => set(!on)}
      className="flex w-full items-center gap-4 py-2 text-left disabled:cursor-not-allowed disabled:opacity-50"
    >
      <span className="min-w-0 flex-1">
        <span className="block font-semibold">{label}</span>
        {hint !== undefined && <span className="block text-sm text-soft">{hint}</span>}
      </span>
      <span className="switch-track" data-on={on}>
        <span className="switch-knob" />
      </span>
    </button>
  );
}

/**
 * A modal dialog, open while it is mounted. Escape does not close it by
 * itself: it calls `onClose`, which decides (it may decline, or cancel).
 */
export function Sheet({
  label,
  onClose,
  children,
}: {
  label: string;
  onClose: () => void;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (typeof d.showModal === "function") {
      if (!d.open) d.showModal();
    } else {
      d.setAttribute("open", "");
    }
    return () => {
      if (typeof d.close === "function" && d.open) d.close();
    };
  }, []);
  return (
    <dialog
      ref={ref}
      aria-label={label}
      className="sheet m-auto"
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          close.current();
        }
      }}
      onCancel={(e) => e.preventDefault()}
    >
      {children}
    </dialog>
  );
}

export interface DialogRequest {
  title: string;
  body?: string;
  label?: string;
  value?: string;
  yes: string;
  bad?: boolean;
}

/** The one dialog behind `ask` and `prompt`; a request with a `label` is a prompt. */
export function ConfirmDialog({
  request,
  cancelText,
  onDone,
}: {
  request: DialogRequest;
  cancelText: string;
  onDone: (result: string | true | null) => void;
}) {
  const isPrompt = request.label !== undefined;
  const [value, setValue] = useState(request.value ?? "");
  const blank = isPrompt && value.trim() === "";
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (blank) return;
    onDone(isPrompt ? value : true);
  };
  return (
    <Sheet label={request.title} onClose={() => onDone(null)}>
      <form onSubmit={submit} className="flex flex-col gap-4">
        <h2 className="text-xl font-bold">{request.title}</h2>
        {request.body !== undefined && <p className="text-soft">{request.body}</p>}
        {isPrompt && (
          <label className="flex flex-col gap-1.5 text-sm font-semibold">
            {request.label}
            <input
              className="field text-base font-normal"
              autoFocus
              maxLength={200}
              value={value}
              onChange={(e) => setValue(e.target.value)}
            />
          </label>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" className="btn btn-quiet" onClick={() => onDone(null)}>
            {cancelText}
          </button>
          <button type="submit" className={`btn ${request.bad ? "btn-bad" : "btn-main"}`} disabled={blank}>
            {request.yes}
          </button>
        </div>
      </form>
    </Sheet>
  );
}

const deviceIcons: Record<string, LucideIcon> = {
  desktop: Monitor,
  laptop: Laptop,
  phone: Smartphone,
  tablet: Tablet,
  browser: Globe,
};

export function DeviceIcon({ type, className = "h-5 w-5" }: { type: string; className?: string }) {
  const Icon = deviceIcons[type] ?? AppWindow;
  return <Icon aria-hidden className={className} />;
}

const categoryIcons: Record<string, LucideIcon> = {
  image: FileImage,
  video: FileVideo,
  audio: FileAudio,
  document: FileText,
  archive: FileArchive,
  app: Package,
  other: File,
};

export function FileIcon({ kind, name, className = "h-5 w-5" }: { kind?: string; name: string; className?: string }) {
  const Icon = kind === "folder" ? Folder : kind === "files" ? Files : categoryIcons[fileCategory(name)];
  return <Icon aria-hidden className={className} />;
}

export function SearchField({
  label,
  value,
  onChange,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
}) {
  return (
    <span className="relative block">
      <Search aria-hidden className="pointer-events-none absolute top-1/2 left-3 h-4 w-4 -translate-y-1/2 text-soft" />
      <input
        type="search"
        className="field pl-9"
        aria-label={label}
        placeholder={label}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </span>
  );
}

export function Spinner({ className = "h-5 w-5" }: { className?: string }) {
  return <LoaderCircle aria-hidden className={`spinner text-blue ${className}`} />;
}

/** The dashed frame shown while files are dragged over the window. */
export function DropOutline() {
  return <div className="drop-outline" aria-hidden />;
}
